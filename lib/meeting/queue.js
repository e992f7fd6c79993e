'use strict';
// A consumer's queue of frames, bounded in bytes, with its policy when a frame
// does not fit: 'drop-oldest' drops queued frames from the front until it
// fits, 'drop-newest' drops the frame that arrives, 'error' fails the queue.
// A frame larger than the whole bound is kept alone under 'drop-oldest'.
// A frame counts with the size it had when it was queued: its Buffer may be
// transferred (and then empty) by the time it leaves.
//
// The same three policies exist a level below, in the native queue of a kind
// (core/include/vlox/bounded_queue.h), on purpose: that one bounds what the
// library's thread has made and the script thread not yet taken, one queue per
// kind, before any consumer sees a frame; this one bounds what each consumer
// has not yet read, at its own pace, when two consumers of one kind lag
// differently. The policy names are read once, in options.js (POLICIES), and
// handed to the native queue as they are (binding/kind_bounds.cpp).

class FrameQueue {
  constructor({ maxBytes, policy }, counters) {
    this.maxBytes = maxBytes;
    this.policy = policy;
    this.counters = counters; // the kind's { dropped, queued, queuedBytes }
    this.items = [];
    this.sizes = []; // the bytes each item counted for when it was queued
    this.head = 0;
    this.bytes = 0;
    this.dropped = 0;
    this.failed = false;
  }

  get length() {
    return this.items.length - this.head;
  }

  // Adds a frame; answers false when the policy 'error' refused it (the queue
  // has then failed).
  push(frame) {
    if (this.failed) return false;
    const size = frame.data.length;
    if (this.bytes + size > this.maxBytes) {
      if (this.policy === 'drop-newest') {
        this.drop(1);
        return true;
      }
      if (this.policy === 'error') {
        this.failed = true;
        this.drop(1);
        return false;
      }
      while (this.length > 0 && this.bytes + size > this.maxBytes) {
        this.shift();
        this.drop(1);
      }
    }
    this.items.push(frame);
    this.sizes.push(size);
    this.bytes += size;
    this.counters.queued++;
    this.counters.queuedBytes += size;
    return true;
  }

  shift() {
    if (this.length === 0) return undefined;
    const frame = this.items[this.head];
    const size = this.sizes[this.head];
    this.items[this.head++] = undefined;
    if (this.head > 1024 && this.head * 2 > this.items.length) {
      this.items = this.items.slice(this.head);
      this.sizes = this.sizes.slice(this.head);
      this.head = 0;
    }
    this.bytes -= size;
    this.counters.queued--;
    this.counters.queuedBytes -= size;
    return frame;
  }

  // The frames queued now, oldest first.
  *frames() {
    for (let i = this.head; i < this.items.length; i++) yield this.items[i];
  }

  drop(n) {
    this.dropped += n;
    this.counters.dropped += n;
  }

  // Forgets every queued frame, counted as dropped (nobody will take them).
  discard() {
    const n = this.length;
    this.clear();
    this.drop(n);
  }

  // Forgets every queued frame without counting it as dropped (the frames
  // held for a first consumer: copies went to those that came, or the
  // meeting is over).
  clear() {
    while (this.length > 0) this.shift();
  }
}

module.exports = { FrameQueue };
