'use strict';
// One connection of a meeting: one Client, joined with the meeting's options,
// its callbacks handed to the meeting (`sink`) with the stamp of each
// notification, its native queue bounds and its polling. A meeting whose
// connection drops makes a new one; the frames and events of the old one that
// are still on their way reach the meeting before the new one is made.
//
// The callbacks are delivery functions of the module's internal object
// (lib/native-internal.js): each notification comes with its stamp and, for a
// frame, the drops before it. A module without one gets plain callbacks.
// Audio frames come in batches: the module hands the kind's small waiting
// frames over back to back, with no microtask between them, until the
// consumers say they lag (consumers.js), since they queue what their readers
// have not taken yet anyway. A consumer's room for a run is judged by the
// size of the frame just delivered, which holds for audio's frames, of one
// size or near it. Video's and desktop share's are not alike (an H264
// stream's P-frames and key frames, a screen's small frames until its slide
// changes): a large one after a run found its reader still holding the run,
// and overflowed a bound that one frame at a time keeps. They come one at a
// time, and so do transcript's, each after what its events' listeners left
// to run.
const { VloxError, CODES } = require('./errors');
const { setNativeBound } = require('./native');
const { internalFor } = require('../native-internal');

const MEDIA_SETTERS = {
  audio: 'onAudioData',
  video: 'onVideoData',
  deskshare: 'onDeskshareData',
  transcript: 'onTranscriptData',
};
const PARAM_SETTERS = {
  audio: 'setAudioParams',
  video: 'setVideoParams',
  deskshare: 'setDeskshareParams',
};
// Stamps of a later connection come after every stamp of an earlier one.
const EPOCH = 2 ** 32;

// Resolves after one turn of the event loop (one poll phase, then check).
function turn() {
  return new Promise((resolve) => setImmediate(resolve));
}

class Connection {
  // `libraryError(err, operation)`: the ERR_VLOX_LIBRARY of a Client's Error
  // (errors.js).
  constructor(native, options, epoch, sink, libraryError) {
    this.native = native;
    this.libraryError = libraryError;
    this.options = options;
    this.epoch = epoch;
    this.sink = sink;
    this.client = null;
    this.internal = null; // the module's internal object for the client
    this.bounds = {}; // per kind, its NativeBound (native.js) when the module bounds its queue
    this.confirmed = false;
    this.retired = false; // everything it delivered has arrived: it reports nothing more
    this.drained = null; // once released: resolves when everything it delivers has arrived
    this.count = 0; // notifications so far, the stamps without the module's
    this.pollTimer = null;
    this.pollFailed = false;
  }

  // The stamp of a notification from the module's `s`: its place among all of
  // the meeting's notifications, in the order the library made them.
  stamp(s) {
    return this.epoch * EPOCH + (s > 0 ? s : ++this.count);
  }

  // Makes the client and joins; throws a VloxError. The client made stays in
  // `client` for close().
  open() {
    const { native, options: o } = this;
    let step = 'initialize';
    try {
      native.Client.initialize();
      step = 'alloc';
      this.client = new native.Client();
      this.internal = internalFor(native, this.client);
    } catch (err) {
      throw this.libraryError(err, step);
    }
    step = 'params';
    try {
      this.setUp(this.client, (s) => {
        step = s;
      });
    } catch (err) {
      if (err instanceof VloxError) throw err;
      if (step === 'params')
        throw new VloxError(CODES.INVALID_PARAMS, String(err && err.message), { cause: err });
      throw this.libraryError(err, step);
    }
    if (o.pollInterval > 0) this.pollTimer = setInterval(() => this.poll(), o.pollInterval);
  }

  // Configures the client and joins; `at(step)` names what is under way.
  setUp(client, at) {
    const { internal, options: o } = this;
    for (const kind of Object.keys(PARAM_SETTERS))
      if (o.params[kind]) client[PARAM_SETTERS[kind]](o.params[kind]);
    at('queueBound');
    for (const kind of o.kinds) {
      // Drops with no frame after them reach the kind's consumers at once.
      const bound = setNativeBound(internal, client, kind, o.bounds[kind], (n) => {
        const b = this.bounds[kind];
        if (!this.retired && b) this.sink.dropped(this, kind, b.dropsCarried(n), n > 0);
      });
      if (bound) this.bounds[kind] = bound;
    }
    this.sink.clientMade(client);
    at('subscribeEvent');
    this.listen(client);
    if (o.events.length > 0) client.subscribeEvent(o.events);
    at('join');
    client.join(...o.join);
  }

  listen(client) {
    const sink = this.sink;
    const delivery =
      this.internal && typeof this.internal.delivery === 'function' ? this.internal.delivery : null;
    const WholeBuffer = (delivery && this.internal.WholeBuffer) || null;
    // Every callback is ignored once retired; `stamp` is the module's.
    const on = (setter, handle) => client[setter](delivery ? delivery(handle) : handle);
    on('onJoinConfirm', (code) => {
      if (!this.retired) sink.confirmed(this, code);
    });
    on('onSessionUpdate', (event, session, stamp) => {
      if (!this.retired) sink.session(this, event, session, this.stamp(stamp));
    });
    on('onUserUpdate', (event, participant, stamp) => {
      if (!this.retired) sink.user(this, event, participant, this.stamp(stamp));
    });
    on('onEventEx', (text, stamp) => {
      if (!this.retired) sink.eventEx(this, text, this.stamp(stamp));
    });
    on('onLeave', (reason) => {
      if (!this.retired) sink.left(this, reason);
    });
    for (const kind of this.options.kinds) {
      const bound = this.bounds[kind] || null;
      const deliver = sink.mediaOf(kind, delivery !== null);
      // Answers true when every consumer of the kind lags: the module lets
      // the loop turn before the kind's next frames; null when a consumer
      // has no room for a batch: the module hands the next frame after its
      // reader had its turn (Channel.deliver).
      // A frame in the module's own memory may come as its whole ArrayBuffer,
      // the Buffer made here as Buffer.from(arrayBuffer) makes it.
      const media = (data, length, timestamp, userName, userId, stamp, dropped, whole) =>
        !this.retired &&
        deliver(
          whole === undefined ? data : new WholeBuffer(whole),
          timestamp,
          userName,
          userId,
          this.stamp(stamp),
          // With no drop before this frame there is nothing to report: a
          // NativeBound has reported every drop placed so far (native.js).
          dropped > 0 && bound !== null ? bound.dropsCarried(dropped) : 0,
          dropped > 0,
        );
      client[MEDIA_SETTERS[kind]](
        delivery
          ? delivery(media, { batch: kind === 'audio', wholeBuffers: WholeBuffer !== null })
          : (data, length, timestamp, meta) => {
              media(data, length, timestamp, meta.userName, meta.userId, 0, 0);
            },
      );
    }
  }

  poll() {
    if (this.client === null) return;
    try {
      this.client.poll();
      this.pollFailed = false;
    } catch (err) {
      if (this.pollFailed) return;
      this.pollFailed = true;
      this.sink.pollFailed(this, this.libraryError(err, 'poll'));
    }
  }

  // Stops polling and gives the client back; nothing of it holds the loop any
  // more, and no new notification is posted. Answers the release's error, or
  // null.
  close() {
    clearInterval(this.pollTimer);
    this.pollTimer = null;
    const client = this.client;
    this.client = null;
    let error = null;
    if (client) {
      try {
        client.release();
      } catch (err) {
        error = err; // released all the same
      }
      if (this.internal) this.drained = this.internal.drained(client);
    }
    return error;
  }

  // Notifications posted before the release may still be on their way to the
  // script thread: resolves once the module says the released client has
  // delivered everything (at once for a module that cannot say). Then the
  // connection is retired.
  async drain() {
    if (this.drained) await this.drained;
    this.retired = true;
  }

  // Per kind, the frames the native queue dropped and that no frame
  // delivered reported yet, to count: frames queued ahead of them may still
  // come.
  countDropped(kind) {
    const bound = this.bounds[kind];
    return bound ? bound.countDropped() : 0;
  }

  // The same once the connection has delivered everything (drain()):
  // [the count, whether any of them was not told in its place yet].
  takeDropped(kind) {
    const bound = this.bounds[kind];
    return bound ? bound.takeDropped() : [0, false];
  }
}

module.exports = { Connection, turn };
