'use strict';
// The meeting layer over a module's internal object (lib/native-internal.js),
// against a script stand-in of a module that offers one through its setup
// function: every bound it is asked for, drops told with the frames, by the
// notice and by the figures, each counted once, and leave() waiting for the
// module's notice that the released client has delivered everything.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { vlox } = require('./helpers');
const { bind } = require('../../lib/meeting/meeting');

const JOIN = { uuid: 'u', streamId: 's', signature: 'x', url: 'wss://q', pollInterval: 0 };

function fakeModule() {
  const bounds = [];
  let current = null;
  const native = { dropped: 0 }; // dropped natively so far, as the module reports it
  const delivery = new WeakSet();
  let helpers = null;
  let drain = null; // the number watched, once the client is released
  class Client {
    static initialize() {
      return true;
    }
    constructor() {
      this.on = {};
      current = this;
    }
    join() {
      setImmediate(() => this.on.onJoinConfirm(0));
      return true;
    }
    poll() {
      return true;
    }
    release() {
      this.released = true;
      return true;
    }
    subscribeEvent() {
      return true;
    }
  }
  for (const name of [
    'onJoinConfirm',
    'onSessionUpdate',
    'onUserUpdate',
    'onEventEx',
    'onLeave',
    'onAudioData',
    'onVideoData',
    'onDeskshareData',
    'onTranscriptData',
  ]) {
    Client.prototype[name] = function set(f) {
      this.on[name] = f;
      return true;
    };
  }
  for (const name of ['setAudioParams', 'setVideoParams', 'setDeskshareParams'])
    Client.prototype[name] = () => true;
  const figures = { dropped: () => native.dropped, queued: () => [0, 0] };
  let onDrop = null;
  const internal = {
    queueBound: (client, kind, maxBytes, policy, notice) => {
      bounds.push([client === current, kind, maxBytes, policy, typeof notice]);
      if (kind === 'audio') onDrop = notice;
      return figures;
    },
    delivery: (f) => {
      delivery.add(f);
      return f;
    },
    owns: (value) => value instanceof Client,
    watchDrain: (client) => {
      assert.equal(client.released, true);
      drain = 7;
      return drain;
    },
  };
  const module = {
    ...vlox,
    Client,
    [Symbol.for('vlox.setup')]: (h) => {
      helpers = h;
      return internal;
    },
  };
  let stamp = 0;
  return {
    native: module,
    bounds,
    client: () => current,
    // A frame after `dropped` drops, through the layer's delivery function.
    frame: (t, dropped) => {
      native.dropped += dropped;
      const f = current.on.onAudioData;
      assert.ok(delivery.has(f), 'a delivery function');
      return f(Buffer.alloc(10), 10, t, 'a', 1, ++stamp, dropped);
    },
    // Drops that no frame follows: the figures know them, and the notice tells.
    dropNatively: (n, notice) => {
      native.dropped += n;
      if (notice) onDrop(n);
    },
    leave: (reason) => current.on.onLeave(reason, ++stamp, 0),
    drainWatched: () => drain,
    drained: () => helpers.drained(drain),
  };
}

test("a module that offers native bounds gets each kind's bound, and its drops reach stats and consumers", async () => {
  const fake = fakeModule();
  const { native, bounds, frame, dropNatively } = fake;
  const { Meeting } = bind(native);
  const meeting = await Meeting.join({
    ...JOIN,
    audio: true,
    video: { maxBytes: 1000, policy: 'drop-newest' },
  });
  assert.deepEqual(bounds, [
    [true, 'audio', 64 * 1024 * 1024, 'error', 'function'],
    [true, 'video', 1000, 'drop-newest', 'function'],
  ]);
  const strict = meeting.audio();
  const lenient = meeting.audio({ policy: 'drop-oldest' });
  frame(0, 0);
  frame(5, 4); // the native queue dropped 4 frames before this one
  assert.equal(meeting.stats().audio.dropped, 4);
  dropNatively(1, true); // told by the notice: no frame follows
  assert.equal(meeting.stats().audio.dropped, 5);
  frame(6, 0);
  dropNatively(2); // after the last frame delivered: counted when the meeting ends
  fake.leave(6);
  // The stream ended: the meeting waits for the module's notice before it
  // ends its consumers.
  let left = false;
  meeting.left.then(() => {
    left = true;
  });
  await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(fake.drainWatched(), 7);
  assert.equal(left, false, 'not before the released client has delivered everything');
  fake.drained();
  const got = [];
  const err = await (async () => {
    for await (const f of strict) got.push(f.timestamp);
  })().then(
    () => null,
    (e) => e,
  );
  assert.deepEqual(got, [0]);
  assert.equal(err.code, 'ERR_VLOX_OVERFLOW');
  const all = [];
  for await (const f of lenient) all.push(f.timestamp);
  assert.deepEqual(all, [0, 5, 6]);
  await meeting.leave();
  assert.equal(left, true);
  assert.deepEqual(meeting.stats().audio, {
    frames: 3,
    bytes: 30,
    dropped: 7,
    queued: 0,
    queuedBytes: 0,
  });
});

// A module with no delivery function calls the plain media callbacks of a
// whole batch in one turn, the microtasks of each call run after it. A reader
// that waits gets each frame at once, but within the turn's share: once that
// is spent, the frames wait for the next turn, and a timer runs before the
// batch is worked off.
const PLAIN_CALLBACKS = {
  'without an internal object': () => undefined,
  'whose internal object has no delivery function': (setup) => (helpers) => {
    const { delivery, ...rest } = setup(helpers); // eslint-disable-line no-unused-vars
    return rest;
  },
};
for (const [label, setupOf] of Object.entries(PLAIN_CALLBACKS)) {
  test(`a module ${label}: a waiting reader yields the turn within its share`, async () => {
    const fake = fakeModule();
    const native = { ...fake.native };
    native[Symbol.for('vlox.setup')] = setupOf(native[Symbol.for('vlox.setup')]);
    if (native[Symbol.for('vlox.setup')] === undefined) delete native[Symbol.for('vlox.setup')];
    const { Meeting } = bind(native);
    const meeting = await Meeting.join({ ...JOIN, audio: true });
    const on = fake.client().on.onAudioData;
    const FRAMES = 60;
    const got = [];
    const reading = (async () => {
      for await (const f of meeting.audio()) {
        got.push(f.timestamp);
        const until = performance.now() + 2; // 2 ms of work per frame
        while (performance.now() < until);
        if (got.length === FRAMES) break;
      }
    })();
    let takenWhenTimerRan = -1;
    setTimeout(() => {
      takenWhenTimerRan = got.length;
    }, 0);
    await new Promise((resolve) => setImmediate(resolve));
    for (let t = 0; t < FRAMES; t++) {
      on(Buffer.alloc(10), 10, t, { userName: 'a', userId: 1 });
      await null;
    }
    await reading;
    assert.deepEqual(
      got,
      Array.from({ length: FRAMES }, (_, t) => t),
    );
    assert.ok(
      takenWhenTimerRan >= 0 && takenWhenTimerRan < FRAMES,
      `the timer ran after ${takenWhenTimerRan} of ${FRAMES} frames`,
    );
    const leaving = meeting.leave();
    if (fake.drainWatched() !== null) fake.drained(); // an internal object's notice
    await leaving;
  });
}

// A stream that ends in the turn its join is confirmed, the module telling at
// once that the released client delivered everything: consumers made after
// the end but before the held events are told end too, as soon as those are.
test('consumers made after the stream ended in the turn of the join still end', async () => {
  const fake = fakeModule();
  const { Meeting } = bind(fake.native);
  const meeting = await Meeting.join({ ...JOIN, audio: true });
  fake.leave(6);
  fake.drained();
  for (let i = 0; i < 20; i++) await null; // the meeting ends its kinds meanwhile
  const ended = [];
  meeting
    .audio()
    .next()
    .then((r) => ended.push(['iterator', r.done]));
  meeting
    .audioStream()
    .on('end', () => ended.push(['stream', true]))
    .resume();
  await meeting.left;
  for (let i = 0; i < 3; i++) await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(ended.sort(), [
    ['iterator', true],
    ['stream', true],
  ]);
  await meeting.leave();
});
