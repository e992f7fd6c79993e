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
//     The library's thread never waits. 'error' keeps what fits and marks the
//     kind overflowed; the next item it delivers carries that mark.
//   native[Symbol.for('vlox.queueStats')](client, kind) -> { dropped }
//     frames the native queue dropped, added to meeting.stats().
// Both are looked up on the loaded module object, so require('vlox')'s named
// exports and the Client prototype stay as they are.
const QUEUE_BOUND = Symbol.for('vlox.queueBound');
const QUEUE_STATS = Symbol.for('vlox.queueStats');

function setNativeBound(native, client, kind, bound) {
  const set = native[QUEUE_BOUND];
  if (typeof set !== 'function') return false;
  set(client, kind, bound.maxBytes, bound.policy);
  return true;
}

function nativeDropped(native, client, kind) {
  const stats = native[QUEUE_STATS];
  if (typeof stats !== 'function' || client === null) return 0;
  return Number(stats(client, kind).dropped) || 0;
}

module.exports = { setNativeBound, nativeDropped, QUEUE_BOUND, QUEUE_STATS };
