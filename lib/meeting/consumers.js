'use strict';
// The consumers of one kind of media: async iterators of frames and Readable
// streams of bytes. Each has a bounded queue of its own (queue.js); a channel
// fans each frame out to the consumers whose filter it matches. Every consumer
// gets a frame of its own: it may keep, change or transfer its Buffer without
// another consumer seeing it. Frames are handed out within the turn's share
// (share.js): a reader with a backlog gives the event loop back after its
// share, and goes on in the next turn.
const { Readable } = require('node:stream');
const { FrameQueue } = require('./queue');
const share = require('./share');
const { VloxError, CODES } = require('./errors');

// How far the consumers of a kind may fall behind: once every one of them
// holds this many frames, or bytes, delivered and not yet taken, the kind's
// next frames wait in the native queue (within the kind's bound) for the next
// turn of the event loop, as they do when a turn's share of time is spent. A
// consumer slower than another of its kind is bounded by its own maxBytes.
const LAG_FRAMES = 256;
const LAG_BYTES = 4 * 1024 * 1024;

// The module may hand a kind's small frames over back to back, without a
// microtask between them, until the kind lags (connection.js): then a consumer
// may get up to a lag bound's worth of them before it takes one. One whose own
// maxBytes leaves less room than that, for frames of this size, gets them one
// at a time, each after the reader had its turn to take the last, as it would
// from a module that hands over no runs.
function roomForRun(size) {
  return Math.min(LAG_BYTES, LAG_FRAMES * size) + size;
}

class Consumer {
  constructor(channel, filter, bound) {
    this.channel = channel;
    this.filter = filter;
    this.queue = new FrameQueue(bound, channel.counters);
    this.ended = false; // no frame will come any more
    this.error = null; // handed out once the queued frames are
    this.closed = false; // the reader has everything or went away
    this.deferred = false; // waits for the next turn's share (share.js)
    this.finished = new Promise((resolve) => {
      this.resolveFinished = resolve;
    });
  }

  matches(frame) {
    return this.filter.userId === undefined || frame.userId === this.filter.userId;
  }

  // Whether the consumer takes `frame` (offer() may still drop it).
  takes(frame) {
    return !this.ended && this.matches(frame);
  }

  offer(frame) {
    if (!this.takes(frame)) return;
    if (!this.queue.push(frame)) {
      this.overflow();
      return;
    }
    this.wake();
  }

  // Fails the consumer with ERR_VLOX_OVERFLOW once its queued frames are out.
  // The message names the bound that was exceeded: the consumer's own, or,
  // with `lost` (where: 'natively', 'waiting'), the kind's, which dropped
  // frames before they reached the consumer. `maxBytes` stays the consumer's.
  overflow(lost = null) {
    const { maxBytes, policy } = this.queue;
    const { kind, bound } = this.channel;
    const message =
      lost === null
        ? `${kind} consumer fell more than ${maxBytes} bytes behind`
        : lost === 'natively'
          ? `${kind} frames were dropped natively past the meeting's ${kind} bound of ${bound.maxBytes} bytes, before this consumer got them`
          : `${kind} frames were dropped past the meeting's ${kind} bound of ${bound.maxBytes} bytes while ${kind} had no consumer`;
    this.fail(new VloxError(CODES.OVERFLOW, `${message} (policy '${policy}')`, { kind, maxBytes }));
  }

  end() {
    if (this.ended) return;
    this.ended = true;
    this.wake();
  }

  // Drops the frames queued (counted in the kind's `dropped`) and ends.
  discard() {
    this.queue.discard();
    this.ended = true;
    this.wake(); // also when it had ended: a stream then ends now
  }

  fail(error) {
    if (this.ended) return;
    this.error = error;
    this.ended = true;
    this.wake();
  }

  // The reader has taken everything, or stopped reading: the frames it left
  // queued (a run's, handed over before its loop body ran) count as dropped.
  close() {
    if (this.closed) return;
    this.closed = true;
    this.ended = true;
    this.queue.discard();
    this.channel.detach(this);
    this.resolveFinished();
  }
}

// The resolving functions of the promise made last with `capture` as its
// executor: one function for every next() that waits, no closure per call.
let capturedResolve = null;
let capturedReject = null;
function capture(resolve, reject) {
  capturedResolve = resolve;
  capturedReject = reject;
}

// An async iterator of frames; several next() calls may wait at once. With a
// pool (`pool`: the kind's frame pool, memory.js), recycle() gives the frames
// it handed out back.
class FrameIterator extends Consumer {
  constructor(channel, filter, bound, pool = null) {
    super(channel, filter, bound);
    // The oldest next() waiting, and those after it ({ resolve, reject }).
    this.resolveFirst = null;
    this.rejectFirst = null;
    this.waiting = [];
    this.pool = pool;
    this.handedOut = pool ? new WeakSet() : null;
  }

  // A frame that comes while a next() waits and nothing is queued goes to it
  // at once. A module that delivers within a share of its own (paced) ends
  // the turn itself once that is spent, the reader's work included (the
  // frames of a batch after this one are queued, and handed out within the
  // consumers' share); else the frame waits for the next turn as a queued one
  // would.
  offer(frame) {
    if (
      this.resolveFirst !== null &&
      this.queue.length === 0 &&
      !this.ended &&
      !this.channel.gated &&
      frame.data.length <= this.queue.maxBytes &&
      this.matches(frame) &&
      (this.channel.paced || share.mayHandOut())
    ) {
      this.handOut(frame);
      return;
    }
    super.offer(frame);
  }

  handOut(frame) {
    if (this.handedOut) this.handedOut.add(frame);
    const resolve = this.resolveFirst;
    this.shiftWaiting();
    resolve({ value: frame, done: false });
  }

  shiftWaiting() {
    if (this.waiting.length === 0) {
      this.resolveFirst = null;
      this.rejectFirst = null;
      return;
    }
    const { resolve, reject } = this.waiting.shift();
    this.resolveFirst = resolve;
    this.rejectFirst = reject;
  }

  wake() {
    // A closed iterator has left the channel, so its next() calls that wait
    // are done now: nothing wakes it once the channel hands frames out again.
    if (this.channel.gated && !this.closed) return;
    while (this.resolveFirst !== null) {
      if (this.queue.length > 0) {
        if (!share.mayHandOut()) {
          share.later(this);
          return;
        }
        this.handOut(this.queue.shift());
        continue;
      }
      if (!this.ended) return;
      const resolve = this.resolveFirst;
      const reject = this.rejectFirst;
      this.shiftWaiting();
      if (this.error && !this.closed) reject(this.error);
      else resolve({ value: undefined, done: true });
      this.close();
    }
  }

  next() {
    if (this.closed) return Promise.resolve({ value: undefined, done: true });
    const promise = new Promise(capture);
    if (this.resolveFirst === null) {
      this.resolveFirst = capturedResolve;
      this.rejectFirst = capturedReject;
    } else {
      this.waiting.push({ resolve: capturedResolve, reject: capturedReject });
    }
    capturedResolve = null;
    capturedReject = null;
    if (this.ended || this.queue.length > 0) this.wake();
    return promise;
  }

  return() {
    this.close();
    this.wake();
    return Promise.resolve({ value: undefined, done: true });
  }

  // Answers whether the frame's Buffer went back to the pool: only a frame
  // this iterator handed out, once (no other consumer holds it: each has
  // frames of its own).
  recycle(frame) {
    if (
      !this.handedOut ||
      frame === null ||
      typeof frame !== 'object' ||
      !this.handedOut.has(frame)
    )
      return false;
    this.handedOut.delete(frame);
    return this.pool.give(frame.data);
  }

  [Symbol.asyncIterator]() {
    return this;
  }
}

// A frame of its own: the same fields, a Buffer of its own that can be
// transferred like the library's.
function copyOf(frame) {
  const data = Buffer.allocUnsafeSlow(frame.data.length);
  frame.data.copy(data);
  return { ...frame, data };
}

// A Readable of the frames' bytes, for piping PCM to a file or a service.
class ByteStream extends Consumer {
  constructor(channel, filter, bound, streamOptions) {
    super(channel, filter, bound);
    this.wanted = false;
    // A read() not answered yet: the Readable asks for nothing more until a
    // push answers it.
    this.asked = false;
    this.stream = new Readable({
      highWaterMark: streamOptions.highWaterMark,
      read: () => {
        this.wanted = true;
        this.asked = true;
        // Called from read() before it takes the chunk it answers: the next
        // one is pushed once the reader is done with that one.
        if (this.stream.readableLength > 0) queueMicrotask(() => this.wake());
        else this.wake();
      },
      destroy: (err, callback) => {
        this.close();
        callback(err);
      },
    });
    this.stream.once('end', () => this.close());
    // Every chunk a reader takes goes through read(), which asks for no more
    // while a push it asked for is outstanding: once the chunk that held the
    // next one back is taken, the next is pushed.
    const read = this.stream.read;
    this.stream.read = (n) => {
      const chunk = read.call(this.stream, n);
      if (this.wanted && this.queue.length > 0 && this.stream.readableLength === 0)
        queueMicrotask(() => this.wake());
      return chunk;
    };
  }

  // One chunk at most waits in the Readable unless a read() asks for more:
  // the reader's work on each is spent from the share before the next is
  // pushed.
  wake() {
    if (this.closed || this.stream.destroyed || this.channel.gated) return;
    while (this.wanted && this.queue.length > 0) {
      if (this.stream.readableLength > 0 && !this.asked) return; // read() asks again
      if (!share.mayHandOut()) {
        share.later(this);
        return;
      }
      this.asked = false;
      this.wanted = this.stream.push(this.queue.shift().data);
    }
    if (this.queue.length > 0 || !this.ended) return;
    if (this.error) this.stream.destroy(this.error);
    else if (!this.pushedEnd) {
      this.pushedEnd = true;
      this.stream.push(null);
    }
  }
}

// One kind of media: its consumers, its counters and the frames that wait for
// a first consumer while the kind has none.
class Channel {
  constructor(kind, bound) {
    this.kind = kind;
    this.bound = bound;
    this.counters = { frames: 0, bytes: 0, dropped: 0, queued: 0, queuedBytes: 0 };
    this.consumers = new Set();
    this.sole = null; // the consumer when there is one alone
    this.paced = false; // the module delivers within its own share of the turn
    // Frames wait for a first consumer under the kind's policy, as they would
    // in a consumer's queue: under 'error' the first frames are kept, and a
    // consumer that may lose none is told of the rest when it comes.
    this.holding = new FrameQueue(bound, this.counters);
    this.lostWaiting = false; // frames were dropped natively while the kind had no consumer
    this.holdingExpiry = null;
    // While the meeting's first events wait for the turn after the join, the
    // frames are kept for consumers their listeners make (retain()), also
    // once there are consumers: copies, counted nowhere, within the bound.
    this.retained = null;
    // Meanwhile no consumer hands a frame out: the participantJoined of its
    // sender may be among those events, and comes first.
    this.gated = false;
    // Consumers made once the kind had ended, while it was gated: not among
    // `consumers`, they end when it hands frames out again.
    this.endedGated = [];
    this.ended = false;
  }

  // `droppedBefore`: frames of the kind the native queue dropped before this
  // one and not counted yet (native.js); `placed`: some were dropped just
  // before it, counted or not, and consumers that may not lose any fail.
  // Answers true when every consumer that takes or holds frames is as far
  // behind as it may be (LAG_FRAMES): the kind's next frames should wait for
  // the next turn; null
  // when a consumer has too little room left for a run of frames
  // (roomForRun): the next one should come after its reader had its turn;
  // else false.
  deliver(frame, droppedBefore, placed = droppedBefore > 0) {
    if (droppedBefore > 0 || placed) this.nativeDropped(droppedBefore, placed);
    // Before any consumer sees it: a reader may transfer the Buffer.
    const size = frame.data.length;
    const counters = this.counters;
    counters.frames++;
    counters.bytes += size;
    const sole = this.sole;
    if (sole === null && this.consumers.size === 0) {
      const failed = this.holding.failed;
      if (!this.holding.push(frame) && failed) this.holding.drop(1);
      return false;
    }
    if (this.retained) this.retained.push(copyOf(frame));
    if (sole !== null) {
      sole.offer(frame);
      const q = sole.queue;
      if (q.bytes >= LAG_BYTES || q.length >= LAG_FRAMES) return true;
      return sole.ended || q.maxBytes - q.bytes >= roomForRun(size) ? false : null;
    }
    // The last consumer that takes the frame gets it, each other one a copy,
    // made before any is offered: a stream's reader may transfer or change its
    // chunk within offer(). A lone consumer, the common case, costs no array.
    let last = null;
    let others = null;
    for (const c of this.consumers) {
      if (!c.takes(frame)) continue;
      if (last !== null) (others || (others = [])).push(last);
      last = c;
    }
    if (others !== null) {
      const copies = others.map(() => copyOf(frame));
      for (let i = 0; i < others.length; i++) others[i].offer(copies[i]);
    }
    if (last !== null) last.offer(frame);
    return this.behind(frame, size);
  }

  // deliver()'s answer after `frame`, of `size` bytes. A consumer that holds
  // none and whose filter does not take the frame is not among those that
  // lag or not: it never would, while a run queues the frames for the others
  // for as long as the share of the turn lasts.
  behind(frame, size) {
    const room = roomForRun(size);
    let lagging = false;
    let keepingUp = false;
    let roomy = true;
    for (const c of this.consumers) {
      if (c.ended) continue;
      const q = c.queue;
      if (q.maxBytes - q.bytes < room) roomy = false;
      if (q.length === 0 && !c.matches(frame)) continue;
      if (q.length >= LAG_FRAMES || q.bytes >= LAG_BYTES) lagging = true;
      else keepingUp = true;
    }
    if (lagging && !keepingUp) return true;
    return roomy ? false : null;
  }

  // `n` native drops to count; `placed`: the frames queued ahead of the drops
  // have been delivered, and consumers that may lose none fail now.
  nativeDropped(n, placed = n > 0) {
    if (n > 0) this.counters.dropped += n;
    if (!placed) return;
    if (this.consumers.size === 0) this.lostWaiting = true;
    for (const c of this.consumers) if (c.queue.policy === 'error') c.overflow('natively');
  }

  // Adds a consumer. Frames that waited for a first consumer go to every
  // consumer added until the event loop turns; one of the policy 'error' then
  // fails if frames were lost meanwhile, as it would have had it been there.
  attach(consumer) {
    const lost = this.holding.failed || this.lostWaiting;
    if (this.holding.length > 0 || lost || (this.retained && this.retained.length > 0)) {
      // The frames held stay as they came for every consumer of this turn.
      for (const frame of this.holding.frames())
        if (consumer.takes(frame)) consumer.offer(copyOf(frame));
      if (this.retained)
        for (const frame of this.retained.frames())
          if (consumer.takes(frame)) consumer.offer(copyOf(frame));
      if (lost && consumer.queue.policy === 'error') consumer.overflow('waiting');
      if (this.holdingExpiry === null) {
        this.holdingExpiry = setImmediate(() => {
          this.holdingExpiry = null;
          if (this.consumers.size > 0) this.#forgetHolding();
        });
      }
    }
    if (!this.ended) this.consumers.add(consumer);
    else if (this.gated) this.endedGated.push(consumer); // retain(false) wakes it
    if (this.ended) consumer.end();
    this.#soleAnew();
    return consumer;
  }

  detach(consumer) {
    this.consumers.delete(consumer);
    this.#soleAnew();
  }

  #soleAnew() {
    this.sole = null;
    if (this.consumers.size === 1) for (const c of this.consumers) this.sole = c;
  }

  end() {
    this.ended = true;
    for (const c of [...this.consumers]) c.end();
  }

  // Keeps copies of the frames delivered (on) until the turn after the call
  // that stops it: consumers made until then get them too.
  retain(on) {
    this.gated = on;
    if (!on) {
      const ended = this.endedGated;
      this.endedGated = [];
      for (const c of [...this.consumers, ...ended]) c.wake();
    }
    if (on) {
      this.retained = new FrameQueue(
        { maxBytes: this.bound.maxBytes, policy: 'drop-oldest' },
        { dropped: 0, queued: 0, queuedBytes: 0 },
      );
      return;
    }
    const retained = this.retained;
    if (retained)
      setImmediate(() => {
        if (this.retained === retained) this.retained = null;
      });
  }

  // Forgets the frames no consumer took; `counted`: as dropped.
  discardHolding(counted = false) {
    if (this.holdingExpiry !== null) clearImmediate(this.holdingExpiry);
    this.holdingExpiry = null;
    if (counted) this.holding.discard();
    this.#forgetHolding();
  }

  #forgetHolding() {
    this.retained = null;
    this.holding.clear();
    this.holding.failed = false;
    this.lostWaiting = false;
  }

  stats() {
    const { frames, bytes, dropped, queued, queuedBytes } = this.counters;
    return { frames, bytes, dropped, queued, queuedBytes };
  }
}

module.exports = { Channel, FrameIterator, ByteStream, LAG_FRAMES, LAG_BYTES };
