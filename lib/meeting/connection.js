'use strict';
// One connection of a meeting: one Client, joined with the meeting's options,
// its callbacks handed to the meeting (`sink`) with the stamp of each
// notification, its native queue bounds and its polling. A meeting whose
// connection drops makes a new one; the frames and events of the old one that
// are still on their way reach the meeting before the new one is made.
const { VloxError, CODES } = require('./errors');
const { setNativeBound } = require('./native');
const { hook, SEQUENCE } = require('../native-hooks');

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
    this.bounds = {}; // per kind, its NativeBound (native.js) when the module bounds its queue
    this.confirmed = false;
    this.retired = false; // everything it delivered has arrived: it reports nothing more
    this.arrivals = 0;
    this.count = 0; // notifications so far, the stamps without the module's
    this.readStamp = null;
    this.pollTimer = null;
    this.pollFailed = false;
  }

  // The stamp of the notification being delivered: its place among all of the
  // meeting's notifications, in the order the library made them.
  stamp() {
    const s = this.readStamp ? this.readStamp() : 0;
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
    const { native, options: o } = this;
    for (const kind of Object.keys(PARAM_SETTERS))
      if (o.params[kind]) client[PARAM_SETTERS[kind]](o.params[kind]);
    at('queueBound');
    const sequence = hook(native, SEQUENCE);
    if (typeof sequence === 'function') this.readStamp = sequence(client);
    for (const kind of o.kinds) {
      // Drops with no frame after them reach the kind's consumers at once.
      const bound = setNativeBound(native, client, kind, o.bounds[kind], () => {
        if (!this.retired && this.bounds[kind])
          this.sink.dropped(this, kind, this.bounds[kind].takeDropped());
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
    // Every callback: counted for drain(), ignored once retired.
    const on = (setter, handle) =>
      client[setter]((...args) => {
        this.arrivals++;
        if (!this.retired) handle(...args);
      });
    on('onJoinConfirm', (code) => sink.confirmed(this, code));
    on('onSessionUpdate', (event, session) => sink.session(this, event, session, this.stamp()));
    on('onUserUpdate', (event, participant) => sink.user(this, event, participant, this.stamp()));
    on('onEventEx', (text) => sink.eventEx(this, text, this.stamp()));
    on('onLeave', (reason) => sink.left(this, reason));
    for (const kind of this.options.kinds) {
      const bound = this.bounds[kind];
      on(MEDIA_SETTERS[kind], (data, length, timestamp, meta) => {
        // A kind whose consumers all lag lets the loop turn before more.
        const lagging = sink.media(
          this,
          kind,
          data,
          timestamp,
          meta,
          this.stamp(),
          bound ? bound.takeDropped() : 0,
        );
        if (lagging && bound) bound.endTurn();
      });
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
    if (client) {
      try {
        client.release();
      } catch (err) {
        return err;
      }
    }
    return null;
  }

  // Notifications posted before the release may still be on their way to the
  // script thread; waits until two turns of the event loop bring none. Then
  // the connection is retired.
  async drain() {
    for (let quiet = 0; quiet < 2;) {
      const before = this.arrivals;
      await turn();
      quiet = this.arrivals === before ? quiet + 1 : 0;
    }
    this.retired = true;
  }

  // Per kind, the frames the native queue dropped and that no frame
  // delivered reported yet.
  dropped(kind) {
    const bound = this.bounds[kind];
    return bound ? bound.takeDropped() : 0;
  }
}

module.exports = { Connection, turn };
