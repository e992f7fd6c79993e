'use strict';
// Meeting: one joined Client behind a promise, typed events and bounded media
// consumers. Built over a loaded native module (`bind(native)`), so the tests
// can run it on any build.
const { EventEmitter } = require('node:events');
const { VloxError, CODES, libraryErrorFor } = require('./errors');
const { readJoinOptions, readConsumerOptions } = require('./options');
const { Channel, FrameIterator, ByteStream } = require('./consumers');
const { setNativeBound } = require('./native');
const { bindMemory, nativePool, readPoolSize } = require('./memory');

const KINDS = ['audio', 'video', 'deskshare', 'transcript'];
const SESSION_EVENTS = { 1: 'add', 2: 'stop', 3: 'pause', 4: 'resume' };
const MEDIA_SETTERS = {
  audio: 'onAudioData', video: 'onVideoData', deskshare: 'onDeskshareData', transcript: 'onTranscriptData',
};
const PARAM_SETTERS = { audio: 'setAudioParams', video: 'setVideoParams', deskshare: 'setDeskshareParams' };
const CREATE = Symbol('create');

// Resolves after one turn of the event loop (one poll phase, then check).
function turn() {
  return new Promise((resolve) => setImmediate(resolve));
}

function bind(native) {
  const libraryError = libraryErrorFor(native);
  const reasonName = (reason) =>
    Object.keys(native.StopReason).find((k) => native.StopReason[k] === reason) || 'UNKNOWN';

  class Meeting extends EventEmitter {
    #client = null;
    #options;
    #channels = {};
    #native = {}; // per kind, its NativeBound (native.js) when the module bounds its queue
    #pools = {}; // per kind, { buffers, native }: its frame pool (memory.js), once a consumer asked
    #consumers = new Set();
    #arrivals = 0;
    #state = 'joining'; // 'joining' | 'live' | 'ending' | 'ended'
    #held = []; // events that came before the join resolved
    #pollTimer = null;
    #pollFailed = false;
    #joinTimer = null;
    #ending = null;
    #leaving = null;
    #onAbort = null;
    #joinSettled = null; // the pending join's resolve/reject

    /** Use Meeting.join(). */
    constructor(token, options) {
      if (token !== CREATE) throw new TypeError('Use Meeting.join(options) to make a Meeting');
      super();
      this.#options = options;
      /** Participants present, by id: { id, name }. */
      this.participants = new Map();
      /** The last session update, or null. */
      this.session = null;
      /** The last active speaker ({ id, name, timestamp }), or null. */
      this.activeSpeaker = null;
      for (const kind of options.kinds) this.#channels[kind] = new Channel(kind, options.bounds[kind]);
    }

    /** Joins a stream; resolves on a join confirmation of 0. */
    static join(options) {
      return new Promise((resolve, reject) => {
        let o;
        try {
          o = readJoinOptions(native, options);
        } catch (err) {
          reject(err);
          return;
        }
        if (o.signal && o.signal.aborted) {
          reject(abortError(o.signal));
          return;
        }
        new Meeting(CREATE, o).#start(resolve, reject);
      });
    }

    get ended() {
      return this.#state === 'ending' || this.#state === 'ended';
    }

    #start(resolve, reject) {
      const o = this.#options;
      this.#joinSettled = { resolve, reject };
      let step = 'initialize';
      try {
        native.Client.initialize();
        step = 'alloc';
        this.#client = new native.Client();
      } catch (err) {
        this.#refuse(libraryError(err, step));
        return;
      }
      // Whatever fails from here on, the client is given back (#refuse).
      step = 'params';
      try {
        this.#setUp(this.#client, (s) => { step = s; });
      } catch (err) {
        if (err instanceof VloxError) this.#refuse(err);
        else if (step === 'params') this.#refuse(new VloxError(CODES.INVALID_PARAMS, String(err && err.message), { cause: err }));
        else this.#refuse(libraryError(err, step));
        return;
      }
      if (o.pollInterval > 0) this.#pollTimer = setInterval(() => this.#poll(), o.pollInterval);
      if (o.timeout !== Infinity) {
        this.#joinTimer = setTimeout(() => this.#refuse(new VloxError(CODES.JOIN_TIMEOUT,
          `no join confirmation within ${o.timeout} ms`, { timeout: o.timeout })), o.timeout);
      }
      if (o.signal) {
        this.#onAbort = () => {
          if (this.#state === 'joining') this.#refuse(abortError(o.signal));
          else this.leave().catch(() => {});
        };
        try {
          o.signal.addEventListener('abort', this.#onAbort, { once: true });
        } catch (err) {
          this.#onAbort = null;
          this.#refuse(new VloxError(CODES.INVALID_PARAMS, 'signal must be an AbortSignal (its addEventListener threw)', { cause: err }));
        }
      }
    }

    // Configures the client and joins; `at(step)` names what is under way.
    #setUp(client, at) {
      const o = this.#options;
      for (const kind of Object.keys(PARAM_SETTERS)) if (o.params[kind]) client[PARAM_SETTERS[kind]](o.params[kind]);
      at('queueBound');
      for (const kind of o.kinds) {
        // Drops with no frame after them reach the kind's consumers at once.
        const bound = setNativeBound(native, client, kind, o.bounds[kind], () => {
          const nativeBound = this.#native[kind];
          if (nativeBound) this.#channels[kind].nativeDropped(nativeBound.takeDropped());
        });
        if (bound) this.#native[kind] = bound;
      }
      at('subscribeEvent');
      this.#listen(client);
      if (o.events.length > 0) client.subscribeEvent(o.events);
      at('join');
      client.join(...o.join);
    }

    #listen(client) {
      const arrived = () => { this.#arrivals++; };
      client.onJoinConfirm((code) => {
        arrived();
        if (this.#joinSettled === null) return;
        if (code === 0) this.#confirm();
        else this.#refuse(new VloxError(CODES.JOIN_REFUSED, `join refused with confirmation code ${code}`, { confirmCode: code }));
      });
      client.onSessionUpdate((event, session) => {
        arrived();
        this.session = { ...session, event, type: SESSION_EVENTS[event] || 'unknown' };
        this.#emit('session', this.session);
      });
      client.onUserUpdate((event, participant) => {
        arrived();
        const p = { id: participant.id, name: participant.name };
        if (event === native.USER_JOIN) {
          this.participants.set(p.id, p);
          this.#emit('participantJoined', p);
        } else if (event === native.USER_LEAVE) {
          this.participants.delete(p.id);
          this.#emit('participantLeft', p);
        }
      });
      client.onEventEx((text) => {
        arrived();
        let data;
        try {
          data = JSON.parse(text);
        } catch {
          data = undefined;
        }
        const type = data && typeof data.event === 'string' ? data.event : undefined;
        this.#emit('event', { type, data, raw: text });
        if (type === 'ACTIVE_SPEAKER_CHANGE') {
          this.activeSpeaker = { id: data.id, name: data.name, timestamp: data.timestamp };
          this.#emit('activeSpeaker', this.activeSpeaker);
        }
      });
      client.onLeave((reason) => {
        arrived();
        this.#end({ reason, name: reasonName(reason) });
      });
      for (const kind of this.#options.kinds) {
        const channel = this.#channels[kind];
        const transcript = kind === 'transcript';
        const nativeBound = this.#native[kind];
        client[MEDIA_SETTERS[kind]]((data, length, timestamp, meta) => {
          arrived();
          const frame = { data, timestamp, userId: meta.userId, userName: meta.userName };
          if (transcript) {
            frame.text = data.toString('utf8');
            this.#emit('transcript', { text: frame.text, timestamp, userId: meta.userId, userName: meta.userName });
          }
          if (channel.deliver(frame, nativeBound ? nativeBound.takeDropped() : 0) && nativeBound) nativeBound.endTurn();
        });
      }
    }

    // Events that come before the join resolves wait for the turn after it,
    // so that listeners added right after `await Meeting.join()` see them.
    #emit(name, value) {
      if (this.#held !== null) this.#held.push([name, value]);
      else this.emit(name, value);
    }

    #flushHeld() {
      const held = this.#held;
      this.#held = null;
      if (held) for (const [name, value] of held) this.emit(name, value);
    }

    #poll() {
      if (this.#client === null) return;
      try {
        this.#client.poll();
        this.#pollFailed = false;
      } catch (err) {
        if (this.#pollFailed) return;
        this.#pollFailed = true;
        this.#emit('error', libraryError(err, 'poll'));
      }
    }

    #confirm() {
      const { resolve } = this.#joinSettled;
      this.#joinSettled = null;
      clearTimeout(this.#joinTimer);
      if (this.#state === 'joining') this.#state = 'live';
      resolve(this);
      setImmediate(() => this.#flushHeld());
    }

    // The join failed: everything is given back and the promise rejects.
    #refuse(error) {
      if (this.#joinSettled === null) return;
      const { reject } = this.#joinSettled;
      this.#joinSettled = null;
      this.#stop();
      this.#held = [];
      this.#state = 'ended';
      for (const channel of Object.values(this.#channels)) channel.end();
      reject(error);
    }

    // Stops polling and gives the client back; nothing of it holds the loop
    // any more, and no new notification is posted.
    #stop() {
      clearTimeout(this.#joinTimer);
      this.#joinTimer = null;
      clearInterval(this.#pollTimer);
      this.#pollTimer = null;
      const client = this.#client;
      this.#client = null;
      let error = null;
      if (client) {
        try {
          client.release();
        } catch (err) {
          error = err;
        }
      }
      // The client is given back first: a signal that fails here keeps nothing.
      const onAbort = this.#onAbort;
      this.#onAbort = null;
      if (onAbort) {
        try {
          this.#options.signal.removeEventListener('abort', onAbort);
        } catch {
          // the listener runs at most once anyway, and then finds the meeting over
        }
      }
      return error;
    }

    // Notifications posted before the release may still be on their way to
    // the script thread; wait until two turns of the event loop bring none.
    async #drain() {
      for (let quiet = 0; quiet < 2;) {
        const before = this.#arrivals;
        await turn();
        quiet = this.#arrivals === before ? quiet + 1 : 0;
      }
    }

    // The meeting ends: from the stream (its leave) or from leave().
    #end(info) {
      if (this.#ending) return this.#ending;
      this.#state = 'ending';
      this.#ending = (async () => {
        const releaseError = this.#stop();
        await this.#drain();
        if (this.#joinSettled !== null) {
          // The stream ended before any confirmation of 0 came.
          this.#refuse(new VloxError(CODES.JOIN_REFUSED, `the stream ended before the join was confirmed (${info.name})`,
            { reason: info.reason }));
          return info;
        }
        this.#state = 'ended';
        // Frames the native queues dropped after the last one delivered.
        for (const [kind, bound] of Object.entries(this.#native)) this.#channels[kind].nativeDropped(bound.takeDropped());
        for (const channel of Object.values(this.#channels)) channel.end();
        if (this.#held !== null) await turn(); // the held events go first
        if (releaseError && this.listenerCount('error') > 0) this.#emit('error', libraryError(releaseError, 'release'));
        this.#emit('leave', info);
        return info;
      })();
      return this.#ending;
    }

    /**
     * Leaves the meeting: gives the client back, ends every iterator and
     * stream, and resolves once every frame has been taken or its consumer
     * closed.
     */
    leave() {
      if (this.#leaving) return this.#leaving;
      const reason = native.StopReason.STOP_BC_USER_TRIGGERED;
      this.#leaving = (async () => {
        await this.#end({ reason, name: reasonName(reason) });
        await Promise.all([...this.#consumers].map((c) => c.finished));
        for (const channel of Object.values(this.#channels)) channel.discardHolding();
      })();
      return this.#leaving;
    }

    async [Symbol.asyncDispose || Symbol.for('nodejs.asyncDispose')]() {
      await this.leave();
    }

    #channel(kind) {
      const channel = this.#channels[kind];
      if (!channel) throw new VloxError(CODES.INVALID_PARAMS, `${kind} was not asked for in Meeting.join()`);
      return channel;
    }

    #consumer(kind, options, make, stream = false) {
      const channel = this.#channel(kind);
      const o = readConsumerOptions(options, channel.bound, stream);
      const buffers = o.pool === undefined || o.pool === false ? 0 : readPoolSize(o.pool, 'pool');
      const consumer = make(channel, { userId: o.userId }, o.bound, buffers > 0 ? this.#pool(kind, buffers) : null,
        o.highWaterMark);
      this.#consumers.add(consumer);
      consumer.finished.then(() => {
        this.#consumers.delete(consumer);
        if (buffers > 0) this.#pool(kind, -buffers);
      });
      if (this.#leaving) consumer.end();
      return channel.attach(consumer);
    }

    // The kind's frame pool, its size changed by `buffers` (the Buffers a
    // consumer keeps there); a pool that gives nothing back once the meeting
    // is over.
    #pool(kind, buffers) {
      const p = this.#pools[kind] || (this.#pools[kind] = { buffers: 0, native: null });
      p.buffers += buffers;
      if (this.#client !== null && p.buffers > 0) {
        p.native = nativePool(native, this.#client, kind, Math.min(p.buffers, 65536)) || p.native;
      }
      return { give: (data) => p.native !== null && Buffer.isBuffer(data) && p.native.give(data) };
    }

    /** Audio frames, of one participant when `userId` is given. */
    audio(options) {
      return this.#consumer('audio', options, (c, f, b, p) => new FrameIterator(c, f, b, p));
    }

    /** A Readable of the audio bytes (PCM), of one participant when `userId` is given. */
    audioStream(options) {
      return this.#consumer('audio', options, (c, f, b, p, hwm) => new ByteStream(c, f, b, { highWaterMark: hwm }), true)
        .stream;
    }

    video(options) {
      return this.#consumer('video', options, (c, f, b, p) => new FrameIterator(c, f, b, p));
    }

    deskshare(options) {
      return this.#consumer('deskshare', options, (c, f, b, p) => new FrameIterator(c, f, b, p));
    }

    transcript(options) {
      return this.#consumer('transcript', options, (c, f, b, p) => new FrameIterator(c, f, b, p));
    }

    /** Per kind: frames and bytes received, frames dropped, frames and bytes queued now. */
    stats() {
      const out = {};
      for (const kind of KINDS) {
        const channel = this.#channels[kind];
        // Frames the native queue dropped after the last frame delivered count
        // now, not only once a later frame comes.
        const nativeBound = this.#native[kind];
        if (channel && nativeBound) channel.nativeDropped(nativeBound.takeDropped());
        const s = channel ? channel.stats() : { frames: 0, bytes: 0, dropped: 0, queued: 0, queuedBytes: 0 };
        out[kind] = s;
      }
      return out;
    }
  }

  function abortError(signal) {
    return new VloxError(CODES.ABORTED, 'the join was aborted', { cause: signal.reason });
  }

  return { Meeting, VloxError, codes: CODES, ...bindMemory(native) };
}

module.exports = { bind };
