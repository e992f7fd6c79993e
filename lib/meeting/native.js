'use strict';
// The one place where the meeting layer asks the native module to bound its
// own per-kind queues: the items the library's thread made that the script
// thread has not delivered yet. The module offers (lib/native-hooks.js; the
// loader keeps it off require('vlox')'s exports):
//
//   queueBound(client, kind, maxBytes, policy, onDrop?) => { dropped(), queued() }
//     kind: 'audio' | 'video' | 'deskshare' | 'transcript'
//     maxBytes: payload bytes queued natively for the kind, Infinity for none
//     policy: 'drop-oldest' | 'drop-newest' | 'error'
//   The library's thread never waits for room. 'drop-oldest' drops queued
//   items (an item larger than the whole bound is kept alone), 'drop-newest'
//   and 'error' drop the item that does not fit. dropped(): called from a
//   frame's callback, the items of the kind dropped natively before that frame;
//   otherwise all dropped so far. queued(): [items, payload bytes] queued
//   natively now. endTurn(): what is not delivered yet waits for the next turn
//   of the event loop, as when a turn's share of time is spent. onDrop(): called, until release(), when items were dropped
//   natively and no frame follows them to tell.
//
// The frames' metadata stays { userName, userId }: the drops are read here,
// not carried on the frames. The layer counts them in meeting.stats() and
// fails the kind's consumers of policy 'error' (Channel.deliver).
const { hook, QUEUE_BOUND } = require('../native-hooks');

class NativeBound {
  constructor(figures, maxBytes = Infinity) {
    this.figures = figures;
    this.maxBytes = maxBytes;
    this.seen = 0;
  }

  // Frames dropped natively since the last call: from a frame's callback,
  // those before that frame.
  takeDropped() {
    const dropped = this.figures.dropped();
    const n = dropped - this.seen;
    this.seen = dropped;
    return n;
  }

  // The kind's frames not delivered yet wait for the next turn of the event
  // loop: its consumers are far enough behind (consumers.js). Only while the
  // native queue has room to spare: a kind that waits a turn at a time takes
  // one frame a turn, and a stream faster than the loop turns would fill the
  // queue and be dropped under the kind's bound, which the consumers' own
  // bounds may not ask for. Beyond half the bound the frames go on to the
  // consumers, whose bounds then hold.
  endTurn() {
    if (typeof this.figures.endTurn !== 'function') return;
    if (this.maxBytes !== Infinity && this.figures.queued()[1] * 2 >= this.maxBytes) return;
    this.figures.endTurn();
  }

  // { queued, queuedBytes } waiting natively now.
  queued() {
    const [queued, queuedBytes] = this.figures.queued();
    return { queued, queuedBytes };
  }
}

// Bounds the native queue of `kind` as `bound` says; answers its NativeBound,
// or null when the module offers no native bound. `onDrop` hears of drops
// that no frame follows.
function setNativeBound(native, client, kind, bound, onDrop) {
  const set = hook(native, QUEUE_BOUND);
  if (typeof set !== 'function') return null;
  const figures = set(client, kind, bound.maxBytes, bound.policy, onDrop);
  if (!figures || typeof figures.dropped !== 'function' || typeof figures.queued !== 'function')
    return null;
  return new NativeBound(figures, bound.maxBytes);
}

module.exports = { setNativeBound, NativeBound, QUEUE_BOUND };
