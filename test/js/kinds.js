'use strict';
// The nine kinds of callback, in slot order: each one's event kind for the
// stand-in's control addon (control.fire, control.flood), its script setter,
// and whether it carries media. Shared by the script tests (through
// helpers.js) and their fixtures.
const KINDS = [
  { kind: 'joinConfirm', setter: 'onJoinConfirm', media: false },
  { kind: 'sessionUpdate', setter: 'onSessionUpdate', media: false },
  { kind: 'userUpdate', setter: 'onUserUpdate', media: false },
  { kind: 'deskshare', setter: 'onDeskshareData', media: true },
  { kind: 'audio', setter: 'onAudioData', media: true },
  { kind: 'video', setter: 'onVideoData', media: true },
  { kind: 'transcript', setter: 'onTranscriptData', media: true },
  { kind: 'leave', setter: 'onLeave', media: false },
  { kind: 'eventEx', setter: 'onEventEx', media: false },
];

// The setters in slot order, and the setter of each event kind.
const SETTERS = KINDS.map((k) => k.setter);
const SETTER_OF = Object.fromEntries(KINDS.map((k) => [k.kind, k.setter]));

module.exports = { KINDS, SETTERS, SETTER_OF };
