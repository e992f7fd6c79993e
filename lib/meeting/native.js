'use strict';
// The one place where the meeting layer asks the native module to bound its
// own per-kind queues: the items the library's thread made that the script
// thread has not delivered yet (queueBound of the internal object,
// lib/native-internal.js). The library's thread never waits for room.
// 'drop-oldest' drops queued items (an item larger than the whole bound is kept
// alone), 'drop-newest' and 'error' drop the item that does not fit.
//
// The drops reach the layer with the deliveries: each frame carries the
// count dropped just before it, and onDrop(n) those that no frame follows.
// The kind's figures tell the drops so far whenever they are read. A
// NativeBound counts what it has reported, so that every drop is counted once,
// whichever of these tells it first. The frames' metadata stays { userName,
// userId }. The layer counts the drops in meeting.stats() and fails the kind's
// consumers of policy 'error' (Channel.nativeDropped) where the drops are in
// the order of the frames: once the frames queued ahead of them are
// delivered, not when stats() counts them.

class NativeBound {
  constructor(figures) {
    this.figures = figures;
    this.placed = 0; // drops a delivery told of, or all once everything is delivered
    this.told = 0; // drops reported, by a delivery or by reading the figures
  }

  // `n` items were dropped before a frame, or with no frame after them;
  // answers how many of them were not reported yet. Every method here leaves
  // no drop placed unreported (told >= placed), so with `n` 0 that is 0.
  dropsCarried(n) {
    if (n > 0) this.placed += n;
    return this.#report(this.placed);
  }

  // Items dropped natively and not reported yet, wherever they were: frames
  // queued ahead of them may still be on their way.
  countDropped() {
    return this.#report(this.figures.dropped());
  }

  // Once everything posted has been delivered: [the items dropped natively
  // and not reported yet, whether any drop had not been told in its place].
  takeDropped() {
    const dropped = this.figures.dropped();
    const unplaced = dropped > this.placed;
    if (unplaced) this.placed = dropped;
    return [this.#report(dropped), unplaced];
  }

  #report(known) {
    const n = known - this.told;
    if (!(n > 0)) return 0;
    this.told = known;
    return n;
  }

  // { queued, queuedBytes } waiting natively now.
  queued() {
    const [queued, queuedBytes] = this.figures.queued();
    return { queued, queuedBytes };
  }
}

// Bounds the native queue of `kind` of `client` as `bound` says, through the
// module's internal object; answers its NativeBound, or null when the module
// bounds no queue. `onDrop(n)` hears of drops that no frame follows.
function setNativeBound(internal, client, kind, bound, onDrop) {
  if (internal === null || typeof internal.queueBound !== 'function') return null;
  const figures = internal.queueBound(client, kind, bound.maxBytes, bound.policy, onDrop);
  if (!figures || typeof figures.dropped !== 'function' || typeof figures.queued !== 'function')
    return null;
  return new NativeBound(figures);
}

module.exports = { setNativeBound, NativeBound };
