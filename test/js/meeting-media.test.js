'use strict';
// Media consumers of a Meeting: iterators and streams that end with the
// meeting, filters, the frames that wait for a first consumer, the bound
// policies and leave() delivering everything before it resolves.
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { Writable } = require('node:stream');
const { pipeline } = require('node:stream/promises');
const { Meeting, codes, control, fire, joined, collect, until } = require('./meeting-helpers');

beforeEach(() => control.reset());

function audioFrame(handle, i, userId = 7, size = 100) {
  fire(handle, {
    kind: 'audio',
    payload: Buffer.alloc(size, i & 0xff),
    timestamp: i,
    userId,
    userName: `u${userId}`,
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Reads `it` to its end: [the frames, the error it ended with or null]. A
// consumer that has not ended `ms` after the reading began is ended with the
// stream (a leave of `handle`), and the case fails saying so.
async function readToEnd(it, handle, label, ms = 20000) {
  const got = [];
  let stalled = false;
  const guard = setTimeout(() => {
    stalled = true;
    fire(handle, { kind: 'leave', code: 6 });
  }, ms);
  const err = await (async () => {
    for await (const f of it) got.push(f);
  })().then(
    () => null,
    (e) => e,
  );
  clearTimeout(guard);
  assert.ok(!stalled, `${label}: no end in ${ms / 1000} s, after ${got.length} frames`);
  return [got, err];
}

test('iterators and streams end when the stream ends, after every frame', async () => {
  const { meeting, handle } = await joined({ audio: true, video: true });
  const all = collect(meeting.audio());
  const seven = collect(meeting.audio({ userId: 7 }));
  const video = collect(meeting.video());
  const chunks = [];
  const stream = pipeline(
    meeting.audioStream({ userId: 8 }),
    new Writable({
      write(chunk, enc, cb) {
        chunks.push(chunk);
        cb();
      },
    }),
  );
  for (let i = 0; i < 20; i++) audioFrame(handle, i, i % 2 ? 7 : 8);
  fire(handle, { kind: 'leave', code: 6 });
  const [a, s7, v] = await Promise.all([all, seven, video, stream]);
  assert.deepEqual(
    a.map((f) => f.timestamp),
    [...Array(20).keys()],
  );
  assert.deepEqual(
    s7.map((f) => f.timestamp),
    [1, 3, 5, 7, 9, 11, 13, 15, 17, 19],
  );
  assert.ok(s7.every((f) => f.userId === 7 && f.userName === 'u7'));
  assert.deepEqual(v, []);
  assert.equal(Buffer.concat(chunks).length, 10 * 100);
  assert.deepEqual([...new Set(Buffer.concat(chunks))], [0, 2, 4, 6, 8, 10, 12, 14, 16, 18]);
  await meeting.leave();
});

// A reader that takes its chunks later than they come: piped into a slow file,
// paused now and then, reading on 'readable' from a timer. Each gets every
// frame, in order, and the stream's end.
test('a byte stream read later than its chunks come gets every frame and its end', async () => {
  const readers = {
    'piped into a slow Writable': (stream, take) =>
      pipeline(
        stream,
        new Writable({
          highWaterMark: 1024,
          write(chunk, enc, cb) {
            take(chunk);
            setTimeout(cb, 1);
          },
        }),
      ),
    'paused now and then': (stream, take) =>
      new Promise((resolve) => {
        let n = 0;
        stream
          .on('data', (chunk) => {
            take(chunk);
            if (++n % 10 === 0) {
              stream.pause();
              setTimeout(() => stream.resume(), 2);
            }
          })
          .on('end', resolve);
      }),
    "read on 'readable' from a timer": (stream, take) =>
      new Promise((resolve) => {
        stream
          .on('readable', () =>
            setTimeout(() => {
              for (let c = stream.read(); c !== null; c = stream.read()) take(c);
            }, 1),
          )
          .on('end', resolve);
      }),
  };
  for (const [shape, read] of Object.entries(readers)) {
    const { meeting, handle } = await joined({ audio: true });
    const stream = meeting.audioStream({ highWaterMark: 16 * 1024 });
    const bytes = [];
    const take = (chunk) => bytes.push(...chunk);
    const reading = read(stream, take);
    for (let i = 0; i < 60; i++) audioFrame(handle, i, 7, 10);
    await until(() => meeting.stats().audio.frames === 60);
    fire(handle, { kind: 'leave', code: 6 });
    await reading;
    assert.deepEqual([...new Set(bytes)], [...Array(60).keys()], shape);
    assert.equal(bytes.length, 600, shape);
    await meeting.leave();
  }
});

// Moves a frame's bytes away, as a transfer to a worker does.
function transfer(frame) {
  structuredClone(frame.data.buffer, { transfer: [frame.data.buffer] });
  assert.equal(frame.data.length, 0);
}

test('every consumer gets a frame of its own: one that transfers its Buffers empties no other', async () => {
  const { meeting, handle } = await joined({ audio: true });
  let moved = 0;
  const mover = (async () => {
    for await (const f of meeting.audio()) {
      transfer(f);
      moved++;
    }
  })();
  const keeper = meeting.audio({ maxBytes: 400, policy: 'error' }); // four frames
  const chunks = [];
  const stream = meeting.audioStream().on('data', (c) => chunks.push(c));
  for (let i = 0; i < 20; i++) {
    audioFrame(handle, i, 7 + (i % 2));
    await until(() => moved === i + 1);
    const { value } = await keeper.next();
    assert.deepEqual([value.timestamp, value.data.length, value.data[0]], [i, 100, i]);
  }
  fire(handle, { kind: 'leave', code: 6 });
  await Promise.all([mover, new Promise((resolve) => stream.on('end', resolve))]);
  assert.equal(Buffer.concat(chunks).length, 20 * 100);
  assert.equal((await keeper.next()).done, true);
  await meeting.leave();
  assert.deepEqual([meeting.stats().audio.queued, meeting.stats().audio.queuedBytes], [0, 0]);
});

test('a stream whose reader transfers or changes each chunk at once, made first, empties no other consumer', async () => {
  const { meeting, handle } = await joined({ audio: true });
  // A flowing stream's 'data' runs within the delivery of the frame.
  const stream = meeting.audioStream().on('data', (c) => {
    if (c[0] % 2) c.fill(0xee);
    else structuredClone(c.buffer, { transfer: [c.buffer] });
  });
  const frames = collect(meeting.audio());
  for (let i = 0; i < 10; i++) audioFrame(handle, i);
  fire(handle, { kind: 'leave', code: 6 });
  await new Promise((resolve) => stream.on('end', resolve));
  assert.deepEqual(
    (await frames).map((f) => [f.data.length, f.data[0], f.data[99]]),
    [...Array(10).keys()].map((i) => [100, i, i]),
  );
  await meeting.leave();
});

test('frames queued before the first consumer count as queued only while they are', async () => {
  const { meeting, handle } = await joined({ audio: true });
  for (let i = 0; i < 2; i++) audioFrame(handle, i, 7, 640);
  await until(() => meeting.stats().audio.frames === 2);
  assert.deepEqual([meeting.stats().audio.queued, meeting.stats().audio.queuedBytes], [2, 1280]);
  const moved = (async () => {
    for await (const f of meeting.audio()) transfer(f);
  })();
  audioFrame(handle, 2, 7, 640);
  fire(handle, { kind: 'leave', code: 6 });
  await moved;
  await meeting.leave();
  assert.deepEqual([meeting.stats().audio.queued, meeting.stats().audio.queuedBytes], [0, 0]);
});

test('leave() ends every consumer and resolves once a slow consumer has had every frame', async () => {
  const { meeting, handle } = await joined({ audio: true, transcript: true });
  const taken = [];
  const slow = (async () => {
    for await (const f of meeting.audio()) {
      await sleep(2);
      taken.push(f.timestamp);
    }
  })();
  const transcript = collect(meeting.transcript());
  for (let i = 0; i < 30; i++) audioFrame(handle, i);
  await meeting.leave();
  assert.equal(taken.length, 30, 'every frame reached the consumer before leave() resolved');
  assert.deepEqual(await transcript, []);
  await slow;
  assert.equal(meeting.stats().audio.queued, 0);
  assert.equal(meeting.leave(), meeting.leave(), 'one promise for every call');
  assert.deepEqual(await collect(meeting.audio()), [], 'a consumer made afterwards ends at once');
});

test('a consumer that breaks out or destroys its stream does not hold leave()', async () => {
  const { meeting, handle } = await joined({ audio: true });
  const stream = meeting.audioStream();
  const first = (async () => {
    for await (const f of meeting.audio()) return f.timestamp;
  })();
  for (let i = 0; i < 5; i++) audioFrame(handle, i);
  assert.equal(await first, 0);
  stream.destroy();
  await meeting.leave();
});

// return() answers every next() that waits with done, also in the turn right
// after the join, while the frames held for the first consumers are not handed
// out yet: the iterator leaves the kind at once, so nothing wakes it later.
test('return() ends the next() calls that wait, also in the turn after the join', async () => {
  for (const waiting of [1, 2]) {
    const { meeting, handle } = await joined({ audio: true });
    const it = meeting.audio();
    const settled = [];
    for (let i = 0; i < waiting; i++) it.next().then((r) => settled.push(r));
    assert.deepEqual(await it.return(), { value: undefined, done: true });
    audioFrame(handle, 0);
    await until(() => meeting.stats().audio.frames === 1);
    for (let i = 0; i < 3; i++) await new Promise((resolve) => setImmediate(resolve));
    assert.deepEqual(settled, Array(waiting).fill({ value: undefined, done: true }), `${waiting}`);
    await meeting.leave();
  }
});

test('frames that come before the first consumer wait for it', async () => {
  const { meeting, handle } = await joined({ audio: true });
  for (let i = 0; i < 5; i++) audioFrame(handle, i, 7 + (i % 2));
  await until(() => meeting.stats().audio.frames === 5);
  assert.equal(meeting.stats().audio.queued, 5);
  // Consumers made in the same turn all get them.
  const a = meeting.audio();
  const b = meeting.audio({ userId: 8 });
  fire(handle, { kind: 'leave', code: 6 });
  assert.deepEqual(
    (await collect(a)).map((f) => f.timestamp),
    [0, 1, 2, 3, 4],
  );
  assert.deepEqual(
    (await collect(b)).map((f) => f.timestamp),
    [1, 3],
  );
  await meeting.leave();
});

test('frames lost before the first consumer came fail it under the policy error, after those kept', async () => {
  for (const [policy, kept, outcome] of [
    ['error', [0, 1, 2], codes.OVERFLOW],
    ['drop-oldest', [2, 3, 4], null],
  ]) {
    const { meeting, handle } = await joined({ audio: { maxBytes: 350, policy } });
    // One frame at a time: the native queue keeps up, the wait for a consumer overflows.
    for (let i = 0; i < 5; i++) {
      audioFrame(handle, i);
      await until(() => meeting.stats().audio.frames === i + 1);
    }
    assert.equal(meeting.stats().audio.dropped, 2, policy);
    const got = [];
    const err = await (async () => {
      for await (const f of meeting.audio()) {
        got.push(f.timestamp);
        if (got.length === kept.length) fire(handle, { kind: 'leave', code: 6 });
      }
    })().then(
      () => null,
      (e) => e.code,
    );
    assert.deepEqual([got, err], [kept, outcome], policy);
    await meeting.leave();
  }
});

test('a frame the native queue drops under the policy error fails its consumer with no frame after it', async () => {
  const { meeting, handle } = await joined({ audio: { maxBytes: 100, policy: 'error' } });
  const it = meeting.audio();
  fire(handle, { kind: 'audio', payload: Buffer.alloc(500), timestamp: 1 }); // larger than the bound
  let guard;
  const outcome = await Promise.race([
    it.next().then(
      () => 'a frame',
      (e) => e.code,
    ),
    new Promise((resolve) => {
      guard = setTimeout(resolve, 20000, 'nothing in 20 s');
    }),
  ]);
  clearTimeout(guard);
  assert.equal(outcome, codes.OVERFLOW);
  await meeting.leave();
});

// Frames queued natively ahead of a drop came before it: a consumer that may
// lose none gets them and then fails, at the drop's place in the order, also
// when stats() counts the drop before they are delivered.
test('the policy error fails a consumer after the frames queued natively before the drop', async () => {
  for (const look of ['stats() read at once', 'stats() not read']) {
    const { meeting, handle } = await joined({ audio: { maxBytes: 350, policy: 'error' } });
    const it = meeting.audio();
    // Ten frames of 100 bytes while the script thread waits: three fit in the
    // native queue, and the seven after them are dropped.
    control.flood(handle, 'audio', 10, 100);
    control.waitFloods();
    if (look === 'stats() read at once') assert.equal(meeting.stats().audio.dropped, 7, look);
    const [got, err] = await readToEnd(it, handle, look);
    assert.deepEqual([got.length, err && err.code], [3, codes.OVERFLOW], look);
    assert.deepEqual([meeting.stats().audio.frames, meeting.stats().audio.dropped], [3, 7], look);
    await meeting.leave();
  }
});

// Ten frames of 100 bytes sent while the script thread waits: an overflow's
// message names the bound that was exceeded and its value, the consumer's own
// or the meeting's bound of the kind (natively, or while the kind had no
// consumer), not a bound the consumer may have set to Infinity. Nothing is
// read until the frames the native queue kept have reached the meeting: a
// reader that took them as they came could keep up with its own bound.
test('an overflow names the bound that was exceeded', async () => {
  // [label, the kind's bound, the consumer's (null: made once the frames
  // came), the frames delivered, the message]
  const cases = [
    [
      'its own bound',
      true,
      { maxBytes: 350, policy: 'error' },
      10,
      "audio consumer fell more than 350 bytes behind (policy 'error')",
    ],
    [
      "the kind's bound, natively",
      { maxBytes: 350, policy: 'error' },
      { maxBytes: Infinity },
      3,
      "audio frames were dropped natively past the meeting's audio bound of 350 bytes, before this consumer got them (policy 'error')",
    ],
    [
      "the kind's bound, natively, under another policy",
      { maxBytes: 350, policy: 'drop-newest' },
      { maxBytes: Infinity, policy: 'error' },
      3,
      "audio frames were dropped natively past the meeting's audio bound of 350 bytes, before this consumer got them (policy 'error')",
    ],
    [
      "the kind's bound, before the consumer came",
      { maxBytes: 350, policy: 'error' },
      null,
      3,
      "audio frames were dropped past the meeting's audio bound of 350 bytes while audio had no consumer (policy 'error')",
    ],
  ];
  for (const [label, kindBound, own, delivered, message] of cases) {
    const { meeting, handle } = await joined({ audio: kindBound });
    let it = own && meeting.audio(own);
    control.flood(handle, 'audio', 10, 100);
    control.waitFloods();
    await until(() => meeting.stats().audio.frames === delivered, 20000);
    if (!it) it = meeting.audio({ maxBytes: Infinity });
    const [frames, err] = await readToEnd(it, handle, label);
    const got = frames.map((f) => f.data.length);
    assert.deepEqual(
      [got.length, err && err.code, err && err.message, err && err.maxBytes],
      [3, codes.OVERFLOW, message, own ? own.maxBytes : Infinity],
      label,
    );
    await meeting.leave();
  }
});

test('bound policies with a consumer that does not read', async () => {
  // Frames of 100 bytes into a bound of 350 bytes: three fit.
  const cases = [
    ['drop-oldest', [7, 8, 9], 7],
    ['drop-newest', [0, 1, 2], 7],
    ['error', [0, 1, 2], 1],
  ];
  for (const [policy, kept, dropped] of cases) {
    const { meeting, handle } = await joined({ audio: true });
    const it = meeting.audio({ maxBytes: 350, policy });
    for (let i = 0; i < 10; i++) audioFrame(handle, i);
    await until(() => meeting.stats().audio.frames === 10);
    assert.deepEqual(
      meeting.stats().audio,
      { frames: 10, bytes: 1000, dropped, queued: 3, queuedBytes: 300 },
      policy,
    );
    fire(handle, { kind: 'leave', code: 6 });
    const got = [];
    const err = await (async () => {
      for await (const f of it) got.push(f.timestamp);
    })().then(
      () => null,
      (e) => e,
    );
    assert.deepEqual(got, kept, `${policy}: the frames kept, in order`);
    if (policy === 'error') {
      assert.equal(err.code, codes.OVERFLOW);
      assert.equal(err.message, "audio consumer fell more than 350 bytes behind (policy 'error')");
    } else {
      assert.equal(err, null);
    }
    await meeting.leave();
  }
});

// A reader already waiting gets a frame that comes at once, but only one that
// its own bound takes: one larger than the bound is kept alone, dropped or
// fails the reader as its policy says, as if it had been queued.
test('bound policies with a reader that waits for a frame larger than its bound', async () => {
  const cases = [
    ['drop-oldest', [0, 1, 2], 0, null],
    ['drop-newest', [0, 2], 1, null],
    ['error', [0], 1, codes.OVERFLOW],
  ];
  for (const [policy, kept, dropped, code] of cases) {
    const { meeting, handle } = await joined({ audio: true });
    const it = meeting.audio({ maxBytes: 350, policy });
    const got = [];
    const reading = (async () => {
      for await (const f of it) got.push(f.timestamp);
    })().then(
      () => null,
      (e) => e.code,
    );
    for (const [i, size] of [
      [0, 100],
      [1, 500],
      [2, 100],
    ]) {
      audioFrame(handle, i, 7, size);
      await until(() => meeting.stats().audio.frames === i + 1);
      await sleep(5); // the reader waits again
    }
    fire(handle, { kind: 'leave', code: 6 });
    assert.deepEqual([got, await reading], [kept, code], policy);
    assert.equal(meeting.stats().audio.dropped, dropped, policy);
    await meeting.leave();
  }
});

test('defaults: audio and transcript fail rather than drop; video and desktop share drop the oldest', async () => {
  const { meeting, handle } = await joined({
    audio: { maxBytes: 250 },
    video: { maxBytes: 250 },
    deskshare: { maxBytes: 250 },
    transcript: { maxBytes: 250 },
  });
  const consumers = {
    audio: meeting.audio(),
    video: meeting.video(),
    deskshare: meeting.deskshare(),
    transcript: meeting.transcript(),
  };
  // One frame at a time reaches the script thread: only the consumers' bounds
  // drop (the native queues, bounded alike, are tested in meeting-native-bound).
  for (let i = 0; i < 4; i++) {
    for (const kind of Object.keys(consumers))
      fire(handle, { kind, payload: Buffer.alloc(100), timestamp: i, userId: 1 });
    await until(() => Object.values(meeting.stats()).every((s) => s.frames === i + 1));
  }
  fire(handle, { kind: 'leave', code: 6 });
  const outcome = {};
  for (const [kind, it] of Object.entries(consumers)) {
    outcome[kind] = await collect(it).then(
      (frames) => frames.map((f) => f.timestamp),
      (e) => e.code,
    );
  }
  assert.deepEqual(outcome, {
    audio: codes.OVERFLOW,
    video: [2, 3],
    deskshare: [2, 3],
    transcript: codes.OVERFLOW,
  });
  const s = meeting.stats();
  assert.deepEqual(
    [s.audio.dropped, s.video.dropped, s.deskshare.dropped, s.transcript.dropped],
    [1, 2, 2, 1],
  );
  await meeting.leave();
});

test('a stream whose bound overflows under the policy error is destroyed with ERR_VLOX_OVERFLOW', async () => {
  const { meeting, handle } = await joined({ audio: true });
  const stream = meeting.audioStream({ maxBytes: 250, highWaterMark: 1 });
  for (let i = 0; i < 6; i++) audioFrame(handle, i);
  await until(() => meeting.stats().audio.frames === 6);
  const err = await new Promise((resolve) => {
    stream.on('error', resolve);
    stream.resume();
  });
  assert.equal(err.code, codes.OVERFLOW);
  await meeting.leave();
});

test('consumers of a kind not asked for, and bad consumer options, are refused', async () => {
  const { meeting } = await joined({ audio: true });
  assert.throws(() => meeting.video(), {
    code: codes.INVALID_PARAMS,
    message: 'video was not asked for in Meeting.join()',
  });
  assert.throws(() => meeting.audio({ userId: 'x' }), {
    code: codes.INVALID_PARAMS,
    message: 'userId must be an integer (got x)',
  });
  assert.throws(() => meeting.audio({ policy: 'block' }), { code: codes.INVALID_PARAMS });
  await meeting.leave();
});

test('Symbol.asyncDispose leaves, and an abort after the join leaves too', async () => {
  const { meeting } = await joined({ audio: true });
  const it = collect(meeting.audio());
  await meeting[Symbol.asyncDispose]();
  assert.equal(meeting.ended, true);
  assert.deepEqual(await it, []);

  const ac = new AbortController();
  const { meeting: m2 } = await joined({ audio: true, signal: ac.signal });
  const ended = new Promise((resolve) => m2.once('leave', resolve));
  ac.abort();
  assert.deepEqual(await ended, { reason: 2, name: 'STOP_BC_USER_TRIGGERED' });
  await m2.leave();
});

test('nothing arrives after leave() has resolved, even from a flood cut short', async () => {
  for (let round = 0; round < 3; round++) {
    const { meeting, handle } = await joined({ audio: true });
    let taken = 0;
    const consumer = (async () => {
      for await (const f of meeting.audio()) taken += f.data.length === 640 ? 1 : 0;
    })();
    control.flood(handle, 'audio', 100000, 640);
    await until(() => meeting.stats().audio.frames > 500);
    await meeting.leave();
    const frames = meeting.stats().audio.frames;
    await sleep(50);
    control.waitFloods();
    await sleep(10);
    assert.equal(meeting.stats().audio.frames, frames, 'no frame after leave() resolved');
    assert.equal(taken, frames, 'every frame that arrived was handed out before leave() resolved');
    await consumer;
  }
});

test('a frame the native queue drops shows in stats() before any later frame comes', async () => {
  const { meeting, handle } = await joined({ audio: { maxBytes: 100, policy: 'drop-newest' } });
  const frames = [];
  const consumer = (async () => {
    for await (const f of meeting.audio()) frames.push(f);
  })();
  fire(handle, { kind: 'audio', payload: Buffer.alloc(50), timestamp: 1 });
  await until(() => frames.length === 1);
  fire(handle, { kind: 'audio', payload: Buffer.alloc(500), timestamp: 2 }); // larger than the bound
  const live = meeting.stats().audio.dropped;
  await meeting.leave();
  await consumer;
  assert.equal(live, 1);
  assert.equal(frames.length, 1);
  assert.equal(meeting.stats().audio.dropped, 1);
});

test("mixed audio is nobody's: no participant, no userId filter matches it", async () => {
  const { meeting, handle } = await joined({ audio: { streams: 'mixed' } });
  const joins = [];
  meeting.on('participantJoined', (p) => joins.push(p.id));
  const all = collect(meeting.audio());
  const host = collect(meeting.audio({ userId: 101 }));
  for (let i = 0; i < 3; i++)
    fire(handle, {
      kind: 'audio',
      payload: Buffer.alloc(640),
      timestamp: i * 20,
      userId: 101,
      userName: 'Host',
    });
  fire(handle, { kind: 'leave', code: 6 });
  const frames = await all;
  assert.deepEqual(
    frames.map((f) => [f.userId, f.userName]),
    [
      [null, null],
      [null, null],
      [null, null],
    ],
  );
  assert.deepEqual(await host, []);
  assert.deepEqual(joins, []);
  await meeting.leave();
});

test('leave({ drain: false }) drops what is queued, ends every consumer at once and cuts a leave() that waits', async () => {
  const { meeting, handle } = await joined({ audio: true });
  const unread = meeting.audio();
  const stream = meeting.audioStream({ highWaterMark: 100 });
  let streamEnded = false;
  stream.on('end', () => {
    streamEnded = true;
  });
  for (let i = 0; i < 10; i++) audioFrame(handle, i);
  await until(() => meeting.stats().audio.frames === 10);
  const waiting = meeting.leave();
  await new Promise((resolve) => setTimeout(resolve, 20));
  const quick = meeting.leave({ drain: false });
  assert.equal(quick, waiting, 'one leave');
  await quick;
  assert.equal((await unread.next()).done, true);
  stream.resume();
  await until(() => streamEnded);
  const s = meeting.stats().audio;
  assert.deepEqual([s.queued, s.queuedBytes], [0, 0]);
  assert.ok(s.dropped >= 10 + 9, `dropped ${s.dropped}`); // the stream's first chunk was in its own buffer
  await assert.rejects(meeting.leave({ drain: 'no' }), { code: codes.INVALID_PARAMS });
});

test('leave({ drain: false }) ends a stream piped to a slow writer', async () => {
  const meeting = await Meeting.join({
    uuid: 'm',
    streamId: 'st',
    signature: 'x',
    url: 'sim:participants=3&seconds=60&pace=0',
    audio: true,
  });
  let done = false;
  // The writer holds its first chunk until leave() has resolved: the frames
  // after it fill the stream's buffer and queue behind it, however fast the
  // machine.
  let held = null;
  const stream = meeting.audioStream();
  const piped = pipeline(
    stream,
    new Writable({
      highWaterMark: 1,
      write(chunk, enc, cb) {
        if (held === null) held = cb;
        else setTimeout(cb, 20);
      },
    }),
  ).then(() => {
    done = true;
  });
  await until(
    () =>
      held !== null &&
      stream.readableLength >= stream.readableHighWaterMark &&
      meeting.stats().audio.queued > 0,
    20000,
  );
  await meeting.leave({ drain: false });
  held();
  await until(() => done, 20000);
  await piped;
  assert.ok(meeting.stats().audio.dropped > 0);
});

test('a stream read in for await with a slow body, or paused by its reader, ends after its last chunk', async () => {
  for (const read of ['iterate', 'pause']) {
    const { meeting, handle } = await joined({ audio: true });
    const stream = meeting.audioStream();
    let bytes = 0;
    let done = false;
    if (read === 'iterate') {
      (async () => {
        for await (const chunk of stream) {
          bytes += chunk.length;
          await sleep(1);
        }
        done = true;
      })();
    } else {
      stream
        .on('data', (chunk) => {
          bytes += chunk.length;
          stream.pause();
          setTimeout(() => stream.resume(), 1);
        })
        .on('end', () => {
          done = true;
        });
    }
    for (let i = 0; i < 40; i++) audioFrame(handle, i);
    fire(handle, { kind: 'leave', code: 6 });
    await until(() => done);
    assert.equal(bytes, 40 * 100, read);
    await meeting.leave();
  }
});

test('frames say what they hold: the codec and its rate, samples per frame, picture size and key frames', async () => {
  const cases = [
    [
      { codec: 'OPUS', frameMs: 20 },
      { codec: 'OPUS', sampleRate: 48000, channels: 1, samplesPerChannel: 960 },
    ],
    [
      { codec: 'OPUS', frameMs: 60, channels: 2 },
      { codec: 'OPUS', sampleRate: 48000, channels: 2, samplesPerChannel: 2880 },
    ],
    [{ codec: 'G711' }, { codec: 'G711', sampleRate: 8000, channels: 1, samplesPerChannel: 160 }],
    [
      { codec: 'G722', channels: 2 },
      { codec: 'G722', sampleRate: 16000, channels: 2, samplesPerChannel: 320 },
    ],
    [
      { codec: 'L16', sampleRate: 32000, frameMs: 10 },
      { codec: 'L16', sampleRate: 32000, channels: 1, samplesPerChannel: 320 },
    ],
  ];
  for (const [audio, expected] of cases) {
    const meeting = await Meeting.join({
      uuid: 'u',
      streamId: 's',
      signature: 'x',
      url: 'sim:participants=1&seconds=0.5&pace=0',
      audio,
    });
    const frames = await collect(meeting.audio());
    assert.ok(frames.length > 0);
    for (const f of frames) {
      // Every audio frame has the same fields, in this order.
      assert.deepEqual(Object.keys(f), [
        'data',
        'timestamp',
        'userId',
        'userName',
        'codec',
        'sampleRate',
        'channels',
        'samplesPerChannel',
      ]);
      const { codec, sampleRate, channels, samplesPerChannel } = f;
      assert.deepEqual(
        { codec, sampleRate, channels, samplesPerChannel },
        expected,
        JSON.stringify(audio),
      );
    }
    await meeting.leave();
  }
  const meeting = await Meeting.join({
    uuid: 'u',
    streamId: 's',
    signature: 'x',
    url: 'sim:participants=1&seconds=4.9&pace=0',
    video: { codec: 'H264', resolution: 'SD', fps: 2 },
    deskshare: { codec: 'PNG', resolution: 'FHD', fps: 1 },
  });
  const [video, share] = await Promise.all([
    collect(meeting.video()),
    collect(meeting.deskshare()),
  ]);
  // A key frame every 2 s, at 2 frames a second.
  assert.deepEqual(
    video.map((f) => f.keyFrame),
    [...Array(10).keys()].map((i) => i % 4 === 0),
  );
  assert.ok(video.every((f) => f.codec === 'H264' && f.width === 640 && f.height === 360));
  assert.ok(
    share.length > 0 &&
      share.every((f) => f.codec === 'PNG' && f.width === 1920 && f.height === 1080 && f.keyFrame),
  );
  await meeting.leave();
});
