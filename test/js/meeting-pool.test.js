'use strict';
// Frame iterators with a pool: recycle() gives a frame back, and later frames
// of its size come in its Buffer, each with its own bytes and in order. Only
// a frame the iterator handed out goes back (every consumer has frames of its
// own).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { joined, fire, until, codes, control } = require('./meeting-helpers');

const frameOf = (i) => ({
  kind: 'video',
  payload: Buffer.alloc(2048, i + 1),
  timestamp: i,
  userId: 5,
  userName: 'v',
});

// Fires frames one at a time and takes each from `frames` before the next.
async function take(handle, frames, count, each) {
  const got = [];
  const it = frames[Symbol.asyncIterator]();
  for (let i = 0; i < count; i++) {
    fire(handle, frameOf(i));
    const { value } = await it.next();
    got.push({ frame: value, data: value.data, bytes: Buffer.from(value.data) });
    if (each) each(value, i);
  }
  return got;
}

test('recycled frames carry the next frames of their size, in order and with their own bytes', async () => {
  const { meeting, handle } = await joined({ video: true, pollInterval: 0 });
  const frames = meeting.video({ pool: 2 });
  const got = await take(handle, frames, 5, (f) => assert.equal(frames.recycle(f), true));
  got.forEach((g, i) => {
    assert.deepEqual(g.bytes, Buffer.alloc(2048, i + 1));
    assert.equal(g.frame.timestamp, i);
    assert.equal(g.frame.userId, 5);
  });
  for (let i = 1; i < got.length; i++) assert.equal(got[i].data, got[i - 1].data);
  assert.equal(frames.recycle(got[4].frame), false, 'given back twice');
  await frames.return();
  await meeting.leave();
});

test('a frame goes back only from the consumer it was handed to, and not once transferred', async () => {
  const { meeting, handle } = await joined({ video: true, pollInterval: 0 });
  const pooled = meeting.video({ pool: true });
  const plain = meeting.video();
  const got = await take(handle, pooled, 2);
  const other = [await plain.next(), await plain.next()];
  // Each consumer holds frames of its own: the other's cannot go back.
  assert.notEqual(other[0].value.data, got[0].frame.data);
  assert.equal(plain.recycle(other[0].value), false);
  assert.equal(pooled.recycle(other[1].value), false);
  assert.equal(pooled.recycle(got[0].frame), true);
  await plain.return();
  // Alone now: a frame transferred after it was given back is not reused.
  const alone = await take(handle, pooled, 3, (f, i) => {
    assert.equal(pooled.recycle(f), true);
    if (i === 0) structuredClone(f.data.buffer, { transfer: [f.data.buffer] });
  });
  assert.notEqual(alone[1].data, alone[0].data);
  assert.equal(alone[2].data, alone[1].data);
  assert.deepEqual(alone[2].bytes, Buffer.alloc(2048, 3));
  assert.equal(pooled.recycle({ data: Buffer.alloc(2048) }), false, 'not a frame it handed out');
  await pooled.return();
  await meeting.leave();
});

test('a frame that waited for a first consumer reaches each consumer of that turn as one of its own', async () => {
  const { meeting, handle } = await joined({ video: true, pollInterval: 0 });
  fire(handle, frameOf(0));
  await until(() => meeting.stats().video.frames === 1);
  const plain = meeting.video();
  const pooled = meeting.video({ pool: 1 });
  const [a, b] = [await plain.next(), await pooled.next()];
  const recycled = pooled.recycle(b.value);
  await plain.return();
  await pooled.return();
  await meeting.leave();
  assert.notEqual(a.value.data, b.value.data);
  assert.deepEqual(a.value.data, b.value.data);
  assert.equal(recycled, true);
});

test('pool is an option of frame iterators with a size', async () => {
  const { meeting } = await joined({ audio: true, video: true, pollInterval: 0 });
  assert.throws(() => meeting.audioStream({ pool: true }), { code: codes.INVALID_PARAMS });
  for (const pool of [0, -1, 1.5, 'big']) {
    assert.throws(() => meeting.video({ pool }), { code: codes.INVALID_PARAMS }, String(pool));
  }
  const plain = meeting.audio();
  assert.equal(plain.recycle({}), false, 'no pool');
  await plain.return();
  await meeting.leave();
});

test('under a flood, two pooled consumers get every frame intact and in order; what they kept or transferred is never written', async () => {
  const count = 3000;
  const size = 4096;
  const { meeting, handle } = await joined({ video: { maxBytes: Infinity }, pollInterval: 0 });
  const consumers = [meeting.video({ pool: 4 }), meeting.video({ pool: 4 })];
  control.flood(handle, 'video', count, size, 0);
  // Each flood payload: its send time, then 0x5a bytes.
  const intact = (data) => data.length === size && data.subarray(8).every((b) => b === 0x5a);
  const read = async (frames, transfers) => {
    const out = { n: 0, late: 0, broken: 0, changed: 0 };
    const kept = [];
    let last = -1n;
    for await (const frame of frames) {
      const sent = frame.data.readBigUInt64LE(0);
      if (sent <= last) out.late++;
      last = sent;
      if (!intact(frame.data)) out.broken++;
      if (transfers && out.n % 7 === 0) {
        frames.recycle(frame); // given back, then transferred: the pool lets it go
        const moved = Buffer.from(
          structuredClone(frame.data.buffer, { transfer: [frame.data.buffer] }),
        );
        kept.push([moved, Buffer.from(moved)]);
      } else if (out.n % 5 === 0) {
        kept.push([frame.data, Buffer.from(frame.data)]);
      } else {
        frames.recycle(frame);
      }
      if (++out.n === count) break;
    }
    out.changed = kept.filter(([data, copy]) => !data.equals(copy)).length;
    return out;
  };
  const results = await Promise.all([read(consumers[0], true), read(consumers[1], false)]);
  control.waitFloods();
  await meeting.leave();
  for (const r of results) assert.deepEqual(r, { n: count, late: 0, broken: 0, changed: 0 });
});

// Video-sized frames: a pooled consumer alone recycles into Buffers the
// library's thread fills (each recycled Buffer emptied at once, as by a
// transfer); beside a plain consumer it holds frames of its own. Either way
// both get every frame in order with its own bytes, whole, and the plain
// consumer's frames are never written again.
test('for await over video-sized frames, pooled alone or beside a plain consumer', async () => {
  const SIZE = 256 * 1024;
  const big = (i) => ({ ...frameOf(i), payload: Buffer.alloc(SIZE, i + 1) });
  for (const plainToo of [false, true]) {
    const { meeting, handle } = await joined({ video: true, pollInterval: 0 });
    const pooled = meeting.video({ pool: 2 });
    const plain = plainToo ? meeting.video() : null;
    const N = 12;
    const kept = [];
    const reading =
      plain &&
      (async () => {
        for await (const f of plain) if (kept.push(f) === N) break;
      })();
    const got = [];
    fire(handle, big(0));
    for await (const f of pooled) {
      const whole = f.data.length === SIZE && f.data.buffer.byteLength === SIZE;
      const own = f.data.equals(Buffer.alloc(SIZE, f.timestamp + 1));
      got.push({ timestamp: f.timestamp, whole, own, recycled: pooled.recycle(f) });
      got[got.length - 1].emptied = f.data.length === 0;
      if (got.length === N) break;
      fire(handle, big(got.length));
    }
    await reading;
    const order = [...Array(N).keys()];
    assert.deepEqual(
      got.map((g) => g.timestamp),
      order,
    );
    for (const g of got) assert.deepEqual(g, { ...g, whole: true, own: true, recycled: true });
    // Alone, its frames after the first came over memory given back.
    assert.equal(
      got.every((g) => g.emptied),
      !plainToo,
    );
    if (plain) {
      assert.deepEqual(
        kept.map((f) => f.timestamp),
        order,
      );
      for (const f of kept) assert.ok(f.data.equals(Buffer.alloc(SIZE, f.timestamp + 1)));
    }
    assert.deepEqual(meeting.stats().video.dropped, 0);
    await meeting.leave();
  }
});
