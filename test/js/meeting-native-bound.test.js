'use strict';
// Native queue bounds (binding/kind_bounds.cpp, through the internal object of
// lib/native-internal.js): kept off require('vlox'), each policy on items
// queued natively, the frames' metadata unchanged, the drops told with the
// deliveries and by figures that reading does not change, and the bound
// holding while the script thread is blocked (each run in a process of its
// own; RSS and drop figures go to the diagnostics).
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { vlox, control, joinQuietly, newClient, until, ticks } = require('./helpers');
const { internalFor, internalOf } = require('../../lib/native-internal');

beforeEach(() => control.reset());
const internal = internalOf(vlox);
const queueBound = internal.queueBound;

const asan = Boolean(process.env.VLOX_UNDER_ASAN);
const MiB = 1024 * 1024;

test("the package's entry shows no internals; the layer finds them by the client", () => {
  const entry = require('../../index.js');
  assert.deepEqual(Object.getOwnPropertySymbols(entry), []);
  const own = internalFor(entry, new entry.Client());
  assert.equal(typeof own.queueBound, 'function');
  class Sub extends entry.Client {}
  assert.equal(internalFor({ ...entry, Client: Sub }, new Sub()), own);
  class Foreign {}
  assert.equal(internalFor({ Client: Foreign }, new Foreign()), null);
  // The tests' build may be another copy of the module: each knows its own.
  const { client } = newClient();
  assert.equal(internalFor(entry, client), internal);
  assert.equal(own.owns(client), own === internal);
});

test('queueBound refuses what is not a client, a kind, a bound or a policy', () => {
  const { client } = newClient();
  for (const args of [
    [{}, 'video', 10, 'drop-oldest'],
    [client, 'chat', 10, 'drop-oldest'],
    [client, 'video', 0, 'drop-oldest'],
    [client, 'video', 1.5, 'drop-oldest'],
    [client, 'video', '10', 'drop-oldest'],
    [client, 'video', 10, 'drop-some'],
  ]) {
    assert.throws(() => queueBound(...args), TypeError, JSON.stringify(args.slice(1)));
  }
  assert.throws(() => queueBound(client, 'video', 2 ** 53, 'error'), {
    name: 'TypeError',
    message: 'maxBytes must be a positive integer up to 2^53-1, or Infinity',
  });
});

// Ten frames of 100 bytes queued natively into a bound of 300 bytes, while the
// script thread waits for all of them (control.waitFloods); then delivered.
const POLICIES = [
  ['drop-oldest', [7, 8, 9]],
  ['drop-newest', [0, 1, 2]],
  ['error', [0, 1, 2]],
];

for (const [policy, kept] of POLICIES) {
  test(`policy ${policy}: the items queued natively stay within the bound`, async () => {
    const { client, handle } = newClient();
    let noticed = 0;
    const figures = queueBound(client, 'audio', 300, policy, (n) => {
      noticed += n;
    });
    const got = [];
    const carried = [];
    const readings = [];
    client.onAudioData(
      internal.delivery((data, length, timestamp, userName, userId, stamp, dropped) => {
        got.push(timestamp);
        carried.push(dropped);
        // Read twice: reading changes nothing.
        readings.push([figures.dropped(), figures.dropped()]);
      }),
    );
    joinQuietly(client);
    for (let t = 0; t < 10; t++)
      control.fire(handle, { kind: 'audio', payload: Buffer.alloc(100), timestamp: t }, 'thread');
    await until(() => figures.dropped() + figures.queued()[0] + got.length === 10);
    await until(() => got.length === 3);
    await until(() => carried.reduce((a, b) => a + b, 0) + noticed === 7);
    await ticks();
    assert.deepEqual(got, kept);
    assert.deepEqual(figures.queued(), [0, 0]);
    assert.equal(figures.dropped(), 7);
    // Every drop is told once, with the frame after it or by the notice.
    assert.equal(carried.reduce((a, b) => a + b, 0) + noticed, 7);
    if (policy === 'drop-oldest') assert.deepEqual(carried, [7, 0, 0]);
    for (const [a, b] of readings) assert.deepEqual([a, b], [7, 7]);
    client.release();
  });
}

test('the figures read from inside a delivery are those of now', async () => {
  const { client, handle } = newClient();
  const figures = queueBound(client, 'audio', 300, 'drop-newest');
  const fire = (t) =>
    control.fire(handle, { kind: 'audio', payload: Buffer.alloc(100), timestamp: t }, 'thread');
  const readings = [];
  client.onAudioData((data, length, timestamp) => {
    if (timestamp === 0) {
      // Frames 1 and 2 wait; of five more, one fits and four are dropped.
      for (let t = 3; t < 8; t++) fire(t);
    }
    readings.push([timestamp, figures.dropped(), figures.queued()]);
  });
  joinQuietly(client);
  for (let t = 0; t < 3; t++) fire(t);
  await until(() => readings.length === 4);
  await ticks();
  assert.deepEqual(readings, [
    [0, 4, [3, 300]],
    [1, 4, [2, 200]],
    [2, 4, [1, 100]],
    [3, 4, [0, 0]],
  ]);
  client.release();
});

test("a script's own callback gets the metadata unchanged under a bound", async () => {
  const { client, handle } = newClient();
  const figures = queueBound(client, 'audio', 300, 'drop-oldest');
  const seen = [];
  client.onAudioData((...args) => seen.push(args.length === 4 && Object.keys(args[3])));
  joinQuietly(client);
  for (let t = 0; t < 10; t++)
    control.fire(handle, { kind: 'audio', payload: Buffer.alloc(100), timestamp: t }, 'thread');
  await until(() => seen.length === 3);
  assert.deepEqual(
    seen,
    [0, 1, 2].map(() => ['userName', 'userId']),
  );
  assert.equal(figures.dropped(), 7);
  client.release();
});

test('a bound set after the callback bounds its present lane too', async () => {
  const { client, handle } = newClient();
  const got = [];
  client.onVideoData((data, length, timestamp) => got.push(timestamp));
  const figures = queueBound(client, 'video', 200, 'drop-oldest');
  joinQuietly(client);
  control.flood(handle, 'video', 50, 100, 0);
  control.waitFloods(); // the script thread is blocked while the flood runs
  assert.deepEqual(figures.queued(), [2, 200]);
  await until(() => got.length === 2);
  assert.equal(figures.dropped(), 48);
  client.release();
});

function busy(count, size, maxBytes, policy) {
  const r = spawnSync(
    process.execPath,
    [path.join(__dirname, 'fixtures', 'meeting-busy.js'), count, size, maxBytes, policy],
    { encoding: 'utf8', timeout: 180000 },
  );
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout.trim().split('\n').at(-1));
}

// The script thread is blocked in a synchronous loop while the library's
// thread floods 64 KiB video frames flat out; RSS is sampled in the loop.
const COUNT = asan ? 400 : 1500;
const SIZE = 64 * 1024;
const BUSY = [
  ['bound 1 MiB, drop-oldest', MiB, 'drop-oldest'],
  ['bound 1 MiB, drop-newest', MiB, 'drop-newest'],
  ['bound 4 MiB, error', 4 * MiB, 'error'],
  ['no bound (reference)', Infinity, 'drop-oldest'],
];

for (const [label, maxBytes, policy] of BUSY) {
  test(`a blocked script thread: ${label}`, (t) => {
    const r = busy(COUNT, SIZE, maxBytes, policy);
    t.diagnostic(
      `${label}: ${COUNT} frames of ${SIZE} B (${((COUNT * SIZE) / MiB).toFixed(1)} MiB) while blocked: ` +
        `dropped ${r.nativeDropped}, peak queued natively ${r.peakQueued} frames / ${(r.peakQueuedBytes / MiB).toFixed(2)} MiB, ` +
        `RSS ${r.rssBeforeMiB} MiB before, ${r.rssPeakMiB} MiB peak; delivered ${r.frames}`,
    );
    assert.equal(r.produced, COUNT);
    assert.equal(r.frames + r.dropped, COUNT, 'every frame was delivered or dropped');
    if (maxBytes === Infinity) {
      assert.deepEqual([r.frames, r.dropped], [COUNT, 0]);
      return;
    }
    assert.ok(r.peakQueuedBytes <= maxBytes, `peak queued ${r.peakQueuedBytes} B`);
    assert.equal(r.frames, maxBytes / SIZE);
    assert.equal(r.dropped, COUNT - maxBytes / SIZE);
    // Every consumer has the frames queued before the drops; one that may not
    // lose a frame then fails.
    assert.deepEqual(
      [r.error, r.taken],
      [policy === 'error' ? 'ERR_VLOX_OVERFLOW' : null, r.frames],
    );
    // Freed memory stays in the sanitizer's quarantine: RSS means nothing there.
    if (!asan) {
      const grown = (r.rssPeakMiB - r.rssBeforeMiB) * MiB;
      assert.ok(grown <= maxBytes + 16 * MiB, `RSS grew ${(grown / MiB).toFixed(1)} MiB`);
    }
  });
}

// Stress (also under AddressSanitizer): bounded lanes of several clients
// flooded from the library's threads while the script thread alternates
// blocking and yielding, replaces callbacks and releases clients mid-flood.
test('stress: bounded lanes under floods, replaced callbacks and releases', async () => {
  const COUNT_EACH = asan ? 500 : 2000;
  const clients = [];
  for (let i = 0; i < 4; i++) {
    const { client, handle } = newClient();
    const c = { client, handle, got: 0, last: -1, ordered: true, figures: {} };
    const take = (data, length, timestamp) => {
      c.got++;
      if (timestamp <= c.last) c.ordered = false;
      c.last = timestamp;
    };
    c.figures.video = queueBound(client, 'video', 8 * 1024, i % 2 ? 'drop-newest' : 'drop-oldest');
    client.onVideoData(take);
    joinQuietly(client);
    clients.push(c);
    control.flood(handle, 'video', COUNT_EACH, 1024, 0);
  }
  for (let round = 0; round < 20; round++) {
    const end = Date.now() + 2;
    while (Date.now() < end) {
      /* blocked */
    }
    if (round === 5)
      clients[2].client.onVideoData(() => {
        clients[2].got++;
      }); // a new lane, bound alike
    if (round === 10) clients[3].client.release(); // what was queued is still delivered
    await ticks(1);
  }
  control.waitFloods();
  await until(() => clients.every((c) => c.figures.video.queued()[0] === 0), 60000);
  await ticks();
  for (const [i, c] of clients.entries()) {
    const dropped = c.figures.video.dropped();
    assert.ok(c.ordered, `client ${i} in order`);
    if (i < 3)
      assert.equal(
        c.got + dropped,
        COUNT_EACH,
        `client ${i}: ${c.got} delivered, ${dropped} dropped`,
      );
    else assert.ok(c.got + dropped <= COUNT_EACH);
  }
  for (const c of clients.slice(0, 3)) c.client.release();
});

test('a process that exits while items wait in a bounded queue', () => {
  const script = `
    const { vlox, control, joinQuietly } = require(${JSON.stringify(path.join(__dirname, 'helpers.js'))});
    const { internalFor } = require(${JSON.stringify(path.join(__dirname, '..', '..', 'lib', 'native-internal.js'))});
    const client = new vlox.Client();
    const handle = control.lastHandle();
    const figures = internalFor(vlox, client).queueBound(client, 'audio', 4096, 'drop-oldest');
    client.onAudioData(() => {});
    joinQuietly(client);
    control.flood(handle, 'audio', 1000, 512, 0);
    control.waitFloods();
    console.log(JSON.stringify(figures.queued()));
    process.exit(0);`;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout.trim().split('\n').at(-1)), [8, 4096]);
});
