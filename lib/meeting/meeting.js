'use strict';
// Meeting: a joined stream behind a promise, typed events and bounded media
// consumers, over one connection at a time (connection.js): a connection that
// drops is made anew, and the consumers, bounds and stats go on across it.
// Built over a loaded native module (`bind(native)`), so the tests can run it
// on any build.
const { EventEmitter } = require('node:events');
const { VloxError, CODES, libraryErrorFor } = require('./errors');
const { readJoinOptions, readConsumerOptions, readLeaveOptions, KINDS } = require('./options');
const { Channel, FrameIterator, ByteStream } = require('./consumers');
const { Connection, turn } = require('./connection');
const { Roster } = require('./participants');
const { audioFormat, pictureFormat, frameMaker } = require('./formats');
const { isConnectionReason, delayOf } = require('./reconnect');
const { bindMemory, nativePool, readPoolSize } = require('./memory');

const SESSION_EVENTS = { 1: 'add', 2: 'stop', 3: 'pause', 4: 'resume' };
const CREATE = Symbol('create');
// After a connection is made anew, the participants it has not told of within
// this time left while it was away.
const RETELL_MS = 1000;

function bind(native) {
  const libraryError = libraryErrorFor(native);
  const reasonName = (reason) =>
    Object.keys(native.StopReason).find((k) => native.StopReason[k] === reason) || 'UNKNOWN';
  const info = (reason) => ({ reason, name: reasonName(reason) });

  class Meeting extends EventEmitter {
    #options;
    #channels = {};
    #makers = {}; // per kind, the frame maker (formats.js)
    #pools = {}; // per kind, { buffers, native }: its frame pool (memory.js), once a consumer asked
    #consumers = new Set();
    #link = null; // the connection now
    #draining = null; // a dropped connection given back, while it still delivers
    #epoch = 0;
    #lastStamp = 0;
    #roster;
    #state = 'joining'; // 'joining' | 'live' | 'reconnecting' | 'ending' | 'ended'
    #held = []; // [stamp, name, value] of the events that came before the join resolved
    #joinTimer = null;
    #retry = null; // while reconnecting: { attempt, drop, since, timer }
    #retellTimer = null;
    #ending = null;
    #leaving = null;
    #onAbort = null;
    #joinSettled = null; // the pending join's resolve/reject
    #resolveLeft;
    #mixedAudio = false; // audio frames are a mix: attributed to nobody
    #speakerStamp = 0; // the stamp of the change of speaker in force

    /** Use Meeting.join(). */
    constructor(token, options) {
      if (token !== CREATE) throw new TypeError('Use Meeting.join(options) to make a Meeting');
      super();
      this.#options = options;
      this.#roster = new Roster((name, value, stamp) => this.#participantEvent(name, value, stamp));
      /** Participants present, by id: { id, name, timestamp? }. */
      this.participants = this.#roster.present;
      /** The last session update, or null. */
      this.session = null;
      /** The last active speaker ({ id, name, timestamp }), or null once they left. */
      this.activeSpeaker = null;
      /** Resolves with the leave info once the meeting has ended, however it ended. */
      this.left = new Promise((resolve) => {
        this.#resolveLeft = resolve;
      });
      const mixed =
        options.params.audio &&
        options.params.audio.dataOpt === native.AudioDataOption.AUDIO_MIXED_STREAM;
      for (const kind of options.kinds) {
        this.#channels[kind] = new Channel(kind, options.bounds[kind]);
        const params = options.params[kind];
        const format =
          kind === 'audio'
            ? audioFormat(native, params)
            : kind === 'transcript'
              ? null
              : pictureFormat(native, params);
        this.#makers[kind] = frameMaker(kind, format, kind === 'audio' && mixed);
      }
      this.#mixedAudio = mixed;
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
      for (const channel of Object.values(this.#channels)) channel.retain(true);
      try {
        this.#connect();
      } catch (err) {
        this.#refuse(err);
        return;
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
          this.#refuse(
            new VloxError(
              CODES.INVALID_PARAMS,
              'signal must be an AbortSignal (its addEventListener threw)',
              { cause: err },
            ),
          );
        }
      }
    }

    // A new connection, joining; throws a VloxError (its client is given back).
    #connect() {
      const link = new Connection(native, this.#options, ++this.#epoch, this.#sink, libraryError);
      this.#link = link;
      try {
        link.open();
      } catch (err) {
        link.close();
        this.#link = null;
        throw err;
      }
      const { timeout } = this.#options;
      if (timeout !== Infinity) {
        this.#joinTimer = setTimeout(
          () =>
            this.#notConfirmed(
              link,
              new VloxError(CODES.JOIN_TIMEOUT, `no join confirmation within ${timeout} ms`, {
                timeout,
              }),
            ),
          timeout,
        );
      }
      return link;
    }

    // What the connections report, for the connection now.
    #sink = {
      clientMade: (client) => {
        for (const [kind, p] of Object.entries(this.#pools)) {
          if (p.buffers > 0)
            p.native = nativePool(native, client, kind, Math.min(p.buffers, 65536)) || p.native;
        }
      },
      confirmed: (link, code) => {
        if (link !== this.#link || link.confirmed || this.ended) return;
        if (code !== 0) {
          this.#notConfirmed(
            link,
            new VloxError(CODES.JOIN_REFUSED, `join refused with confirmation code ${code}`, {
              confirmCode: code,
            }),
            true,
          );
          return;
        }
        link.confirmed = true;
        clearTimeout(this.#joinTimer);
        this.#joinTimer = null;
        if (this.#state === 'joining') this.#confirm();
        else if (this.#state === 'reconnecting') this.#reconnected(link);
      },
      session: (link, event, session, stamp) => {
        this.session = { ...session, event, type: SESSION_EVENTS[event] || 'unknown' };
        this.#emit('session', this.session, stamp);
      },
      user: (link, event, participant, stamp) => {
        if (event === native.USER_JOIN)
          this.#roster.joined(participant.id, participant.name, stamp, undefined);
        else if (event === native.USER_LEAVE)
          this.#roster.left(participant.id, participant.name, stamp, undefined);
      },
      eventEx: (link, text, stamp) => this.#eventEx(text, stamp),
      left: (link, reason) => this.#left(link, reason),
      // The kind's delivery of one frame (connection.js): answers as
      // Channel.deliver, whether every consumer of the kind lags as far as it
      // may (consumers.js). `paced`: the module delivers within its own share
      // of the turn.
      mediaOf: (kind, paced) => {
        const make = this.#makers[kind];
        const channel = this.#channels[kind];
        channel.paced = paced;
        const roster = this.#roster;
        const attributed = !(kind === 'audio' && this.#mixedAudio);
        const transcript = kind === 'transcript';
        return (data, timestamp, userName, userId, stamp, dropped, placed) => {
          const frame = make(data, timestamp, userName, userId);
          // A participant's joining is told before any frame of theirs, and
          // what its listeners leave to run before the next frame: a run of
          // frames ends here (null), as it does for transcript's events.
          const told = attributed && roster.seen(userId, userName, stamp);
          if (transcript)
            this.#emit('transcript', { text: frame.text, timestamp, userId, userName }, stamp);
          const behind = channel.deliver(frame, dropped, placed);
          return behind === false && told ? null : behind;
        };
      },
      dropped: (link, kind, n, placed) => this.#channels[kind].nativeDropped(n, placed),
      pollFailed: (link, error) => {
        if (link === this.#link) this.#emit('error', error);
      },
    };

    #eventEx(text, stamp) {
      let data;
      try {
        data = JSON.parse(text);
      } catch {
        data = undefined;
      }
      const type = data && typeof data.event === 'string' ? data.event : undefined;
      this.#emit('event', { type, data, raw: text }, stamp);
      if (type === 'ACTIVE_SPEAKER_CHANGE') {
        this.#speakerChange({ id: data.id, name: data.name, timestamp: data.timestamp }, stamp);
        return;
      }
      if (!data || !Number.isInteger(data.id)) return;
      const timestamp = typeof data.timestamp === 'number' ? data.timestamp : undefined;
      const name = typeof data.name === 'string' ? data.name : '';
      if (type === 'PARTICIPANT_JOIN') this.#roster.joined(data.id, name, stamp, timestamp);
      else if (type === 'PARTICIPANT_LEAVE') this.#roster.left(data.id, name, stamp, timestamp);
    }

    // A change of speaker is told as it comes; one older than the change in
    // force changes nothing, and one whose speaker has left since leaves none.
    #speakerChange(speaker, stamp) {
      this.#emit('activeSpeaker', speaker, stamp);
      if (stamp < this.#speakerStamp) return;
      this.#speakerStamp = stamp;
      const left = this.#roster.leftAfter(speaker.id, stamp);
      this.activeSpeaker = left ? null : speaker;
      if (left) this.#emit('activeSpeaker', null, left);
    }

    #participantEvent(name, value, stamp) {
      this.#emit(name, value, stamp);
      if (name === 'participantLeft' && this.activeSpeaker && this.activeSpeaker.id === value.id) {
        this.activeSpeaker = null;
        this.#emit('activeSpeaker', null, stamp);
      }
    }

    // Events that come before the join resolves wait for the turn after it,
    // so that listeners added right after `await Meeting.join()` see them,
    // and come then in the order the library made them.
    #emit(name, value, stamp = this.#lastStamp) {
      if (stamp > this.#lastStamp) this.#lastStamp = stamp;
      if (this.#held !== null) this.#held.push([stamp, name, value]);
      else this.emit(name, value);
    }

    #flushHeld() {
      const held = this.#held;
      this.#held = null;
      if (held) {
        held.sort((a, b) => a[0] - b[0]); // stable: one stamp keeps its order
        for (const [, name, value] of held) this.emit(name, value);
      }
      // Consumers made by these listeners got every frame held for them.
      for (const channel of Object.values(this.#channels)) channel.retain(false);
    }

    #confirm() {
      const { resolve } = this.#joinSettled;
      this.#joinSettled = null;
      this.#state = 'live';
      resolve(this);
      setImmediate(() => this.#flushHeld());
    }

    // The first join failed: everything is given back and the promise rejects.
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

    // A connection had no confirmation of 0: the first join fails; a join
    // again is tried once more, unless it was refused (that is final).
    #notConfirmed(link, error, refused = false) {
      if (link !== this.#link) return;
      if (this.#state === 'joining') {
        this.#refuse(error);
        return;
      }
      if (this.#state !== 'reconnecting') return;
      if (refused) {
        this.#end({ ...this.#retry.drop, error });
        return;
      }
      this.#retryAfter(link);
    }

    // The stream ended: for a connection reason it is joined again (unless
    // told not to), else the meeting ends.
    #left(link, reason) {
      if (link !== this.#link || this.ended) return;
      const policy = this.#options.reconnect;
      const again = policy && isConnectionReason(reason) && this.#leaving === null;
      if (this.#state === 'live' && again) {
        this.#retry = { attempt: 0, drop: info(reason), since: Date.now(), timer: null };
        this.#state = 'reconnecting';
        this.#retryAfter(link);
      } else if (this.#state === 'reconnecting' && !link.confirmed && again) {
        this.#retry.drop = info(reason);
        this.#retryAfter(link);
      } else {
        // Those not told of again since a join again left meanwhile.
        this.#end(info(reason), this.#state === 'live');
      }
    }

    // Gives the connection back, waits for what it still delivers, then tries
    // again after the next delay; an exhausted retry ends the meeting with the
    // last reason.
    async #retryAfter(link) {
      clearTimeout(this.#joinTimer);
      this.#joinTimer = null;
      if (link) {
        this.#retire(link);
        this.#draining = link;
        await link.drain();
        if (this.#draining === link) this.#draining = null;
        for (const kind of Object.keys(this.#channels))
          this.#channels[kind].nativeDropped(...link.takeDropped(kind));
      }
      if (this.#state !== 'reconnecting') return;
      const retry = this.#retry;
      const policy = this.#options.reconnect;
      if (retry.attempt >= policy.attempts) {
        this.#end(retry.drop);
        return;
      }
      retry.attempt++;
      const delay = delayOf(retry.attempt, policy);
      retry.timer = setTimeout(() => {
        retry.timer = null;
        if (this.#state !== 'reconnecting') return;
        this.#roster.retell();
        try {
          this.#connect();
        } catch {
          this.#retryAfter(null); // the library refused a call: another attempt
        }
      }, delay);
      // A listener may leave(): the timer is set by then, and cleared.
      this.#emit('reconnecting', {
        attempt: retry.attempt,
        delay,
        reason: retry.drop.reason,
        name: retry.drop.name,
      });
    }

    #reconnected(link) {
      const { attempt, since } = this.#retry;
      this.#retry = null;
      this.#state = 'live';
      this.#emit('reconnected', { attempt, downtime: Date.now() - since });
      clearTimeout(this.#retellTimer);
      this.#retellTimer = setTimeout(() => {
        this.#retellTimer = null;
        if (link === this.#link && !this.ended) this.#roster.prune(this.#lastStamp);
      }, RETELL_MS);
    }

    // Gives a connection's client back (null: none was made).
    #retire(link) {
      if (link === null) return null;
      const error = link.close();
      if (link === this.#link) this.#link = null;
      return error;
    }

    // Stops every timer and gives the client back; nothing of the meeting
    // holds the loop any more, and no new notification is posted. Answers the
    // release's error, or null.
    #stop() {
      clearTimeout(this.#joinTimer);
      this.#joinTimer = null;
      clearTimeout(this.#retellTimer);
      this.#retellTimer = null;
      if (this.#retry && this.#retry.timer) clearTimeout(this.#retry.timer);
      const error = this.#retire(this.#link);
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

    // The meeting ends: from the stream (its leave), an exhausted or refused
    // retry, or leave(). `told`: the stream told who was there to the end.
    #end(leaveInfo, told = false) {
      if (this.#ending) return this.#ending;
      // What a dropped connection still delivers comes before the end too.
      const link = this.#link || this.#draining;
      this.#state = 'ending';
      this.#ending = (async () => {
        const releaseError = this.#stop();
        if (link) await link.drain();
        if (this.#joinSettled !== null) {
          // The stream ended before any confirmation of 0 came.
          this.#refuse(
            new VloxError(
              CODES.JOIN_REFUSED,
              `the stream ended before the join was confirmed (${leaveInfo.name})`,
              { reason: leaveInfo.reason },
            ),
          );
          this.#resolveLeft(leaveInfo);
          return leaveInfo;
        }
        this.#state = 'ended';
        if (told) this.#roster.prune(this.#lastStamp);
        // Frames the native queues dropped after the last one delivered.
        if (link)
          for (const kind of Object.keys(this.#channels))
            this.#channels[kind].nativeDropped(...link.takeDropped(kind));
        for (const channel of Object.values(this.#channels)) channel.end();
        if (this.#held !== null) await turn(); // the held events go first
        if (releaseError && this.listenerCount('error') > 0)
          this.#emit('error', libraryError(releaseError, 'release'));
        this.#emit('leave', leaveInfo);
        this.#resolveLeft(leaveInfo);
        return leaveInfo;
      })();
      return this.#ending;
    }

    /**
     * Leaves the meeting: gives the client back, ends every iterator and
     * stream, and resolves once every frame has been taken or its consumer
     * closed. With `{ drain: false }` the frames still queued are dropped
     * instead (counted in `dropped`), and it resolves without waiting for any
     * consumer.
     */
    leave(options) {
      let drain;
      try {
        ({ drain } = readLeaveOptions(options));
      } catch (err) {
        return Promise.reject(err);
      }
      if (!drain) {
        this.#discard = true;
        // A leave() that waits for consumers stops waiting.
        if (this.#state === 'ended') this.#discardQueued();
      }
      if (this.#leaving) return this.#leaving;
      this.#leaving = (async () => {
        await this.#end(info(native.StopReason.STOP_BC_USER_TRIGGERED));
        if (this.#discard) this.#discardQueued();
        else
          await Promise.race([
            Promise.all([...this.#consumers].map((c) => c.finished)),
            this.#discarded,
          ]);
        // Frames still held for a first consumer are taken by nobody now:
        // dropped, as leave({ drain: false }) counts them.
        for (const channel of Object.values(this.#channels)) channel.discardHolding(true);
      })();
      return this.#leaving;
    }

    #discard = false;
    #resolveDiscarded = null;
    #discarded = new Promise((resolve) => {
      this.#resolveDiscarded = resolve;
    });

    // Drops what every consumer has queued (counted in `dropped`); each ends.
    #discardQueued() {
      for (const consumer of [...this.#consumers]) consumer.discard();
      for (const channel of Object.values(this.#channels)) channel.discardHolding(true);
      this.#resolveDiscarded();
    }

    async [Symbol.asyncDispose || Symbol.for('nodejs.asyncDispose')]() {
      await this.leave();
    }

    #channel(kind) {
      const channel = this.#channels[kind];
      if (!channel)
        throw new VloxError(CODES.INVALID_PARAMS, `${kind} was not asked for in Meeting.join()`);
      return channel;
    }

    #consumer(kind, options, make, stream = false) {
      const channel = this.#channel(kind);
      const o = readConsumerOptions(options, channel.bound, stream);
      const buffers = o.pool === undefined || o.pool === false ? 0 : readPoolSize(o.pool, 'pool');
      const consumer = make(
        channel,
        { userId: o.userId },
        o.bound,
        buffers > 0 ? this.#pool(kind, buffers) : null,
        o.highWaterMark,
      );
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
      const client = this.#link && this.#link.client;
      if (client && p.buffers > 0)
        p.native = nativePool(native, client, kind, Math.min(p.buffers, 65536)) || p.native;
      return { give: (data) => p.native !== null && Buffer.isBuffer(data) && p.native.give(data) };
    }

    /** Audio frames, of one participant when `userId` is given. */
    audio(options) {
      return this.#consumer('audio', options, (c, f, b, p) => new FrameIterator(c, f, b, p));
    }

    /** A Readable of the audio bytes (PCM), of one participant when `userId` is given. */
    audioStream(options) {
      return this.#consumer(
        'audio',
        options,
        (c, f, b, p, hwm) => new ByteStream(c, f, b, { highWaterMark: hwm }),
        true,
      ).stream;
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
        // now, not only once a later frame comes; consumers fail at their
        // place, after the frames queued ahead of them.
        // A dropped connection that still delivers knows them too.
        const link = this.#link || this.#draining;
        if (channel && link) channel.nativeDropped(link.countDropped(kind), false);
        const s = channel
          ? channel.stats()
          : { frames: 0, bytes: 0, dropped: 0, queued: 0, queuedBytes: 0 };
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
