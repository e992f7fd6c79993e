'use strict';
// The hook for native per-kind queue bounds (lib/meeting/native.js), against
// a script stand-in of a module that offers it: every call it gets, and drops
// reported exactly when the test says.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { vlox } = require('./helpers');
const { bind } = require('../../lib/meeting/meeting');
const { QUEUE_BOUND } = require('../../lib/meeting/native');

function fakeModule() {
  const bounds = [];
  let current = null;
  const native = { dropped: 0 }; // dropped natively so far, as the module reports it
  class Client {
    static initialize() {
      return true;
    }
    constructor() {
      this.on = {};
      current = this;
    }
    join() {
      setImmediate(() => this.on.onJoinConfirm(0));
      return true;
    }
    poll() {
      return true;
    }
    release() {
      return true;
    }
    subscribeEvent() {
      return true;
    }
  }
  for (const name of [
    'onJoinConfirm',
    'onSessionUpdate',
    'onUserUpdate',
    'onEventEx',
    'onLeave',
    'onAudioData',
    'onVideoData',
    'onDeskshareData',
    'onTranscriptData',
  ]) {
    Client.prototype[name] = function set(f) {
      this.on[name] = f;
      return true;
    };
  }
  for (const name of ['setAudioParams', 'setVideoParams', 'setDeskshareParams'])
    Client.prototype[name] = () => true;
  const figures = { dropped: () => native.dropped, queued: () => [0, 0] };
  const module = {
    ...vlox,
    Client,
    [QUEUE_BOUND]: (client, kind, maxBytes, policy, onDrop) => {
      bounds.push([client === current, kind, maxBytes, policy, typeof onDrop]);
      return figures;
    },
  };
  return {
    native: module,
    bounds,
    client: () => current,
    dropNatively: (n) => {
      native.dropped += n;
    },
  };
}

test("a module that offers native bounds gets each kind's bound, and its drops reach stats and consumers", async () => {
  const { native, bounds, client, dropNatively } = fakeModule();
  const { Meeting } = bind(native);
  const meeting = await Meeting.join({
    uuid: 'u',
    streamId: 's',
    signature: 'x',
    url: 'wss://q',
    pollInterval: 0,
    audio: true,
    video: { maxBytes: 1000, policy: 'drop-newest' },
  });
  assert.deepEqual(bounds, [
    [true, 'audio', 64 * 1024 * 1024, 'error', 'function'],
    [true, 'video', 1000, 'drop-newest', 'function'],
  ]);
  const strict = meeting.audio();
  const lenient = meeting.audio({ policy: 'drop-oldest' });
  const frame = (t, dropped) => {
    dropNatively(dropped);
    client().on.onAudioData(Buffer.alloc(10), 10, t, { userId: 1, userName: 'a' });
  };
  frame(0, 0);
  frame(5, 4); // the native queue dropped 4 frames before this one
  frame(6, 0);
  dropNatively(2); // after the last frame delivered: counted when the meeting ends
  client().on.onLeave(6);
  const got = [];
  const err = await (async () => {
    for await (const f of strict) got.push(f.timestamp);
  })().then(
    () => null,
    (e) => e,
  );
  assert.deepEqual(got, [0]);
  assert.equal(err.code, 'ERR_VLOX_OVERFLOW');
  const all = [];
  for await (const f of lenient) all.push(f.timestamp);
  assert.deepEqual(all, [0, 5, 6]);
  await meeting.leave();
  assert.deepEqual(meeting.stats().audio, {
    frames: 3,
    bytes: 30,
    dropped: 6,
    queued: 0,
    queuedBytes: 0,
  });
});
