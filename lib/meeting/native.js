'use strict';
// The one place where the meeting layer asks the native module to bound its
// own per-kind queues (the items posted by the library's thread that the
// script thread has not run yet). Today's module has no such bound: its queues
// are unbounded and this answers false. A module that offers the function
// below gets the same bound and policy as the layer's own queues of the kind:
//
//   native[Symbol.for('vlox.queueBound')](client, kind, maxBytes, policy)
//     kind: 'audio' | 'video' | 'deskshare' | 'transcript'
//     maxBytes: bytes of payload queued for the kind, Infinity for none
//     policy: 'drop-oldest' | 'drop-newest' | 'error'
//   The library's thread never waits for room. 'drop-oldest' drops queued
//   items, 'drop-newest' and 'error' drop the item that does not fit. The next
//   frame delivered carries in its metadata object `dropped`: how many frames of
//   the kind were dropped since the one before. The layer counts them in
//   meeting.stats() and fails the kind's consumers of policy 'error'
//   (Channel.deliver). Looked up on the loaded module object, so
//   require('vlox')'s named exports and the Client prototype stay as they are.
const QUEUE_BOUND = Symbol.for('vlox.queueBound');

function setNativeBound(native, client, kind, bound) {
  const set = native[QUEUE_BOUND];
  if (typeof set !== 'function') return false;
  set(client, kind, bound.maxBytes, bound.policy);
  return true;
}

module.exports = { setNativeBound, QUEUE_BOUND };
