'use strict';
// Batch delivery functions (internal object's delivery(f, { batch: true })):
// a media kind's small waiting items reach them back to back, with no
// microtask between them, until the function answers true (the kind rests for
// the turn) or null (the next item comes from a step of its own), the share
// of the turn is spent, or an item is large. Per kind the order is that of
// the library, whatever the road; teardown in the middle of a run is in
// batch-teardown.test.js.
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { vlox, control, newClient, joinQuietly, until } = require('./helpers');
const { internalFor } = require('../../lib/native-internal');

beforeEach(() => control.reset());

// A media delivery function that records the stamps it gets and the runs they
// came in: a run is the items delivered with no microtask between them, and
// `turns` the immediates that had run when it began.
function runRecorder(answer) {
  const stamps = [];
  const runs = [];
  let open = false;
  let turns = 0;
  let ticking = true;
  const tick = () => {
    turns++;
    if (ticking) setImmediate(tick);
  };
  setImmediate(tick);
  const f = (data, length, timestamp, userName, userId, stamp) => {
    stamps.push(stamp);
    if (open) runs[runs.length - 1].items++;
    else {
      runs.push({ items: 1, turn: turns });
      open = true;
      queueMicrotask(() => {
        open = false;
      });
    }
    return answer(stamps.length);
  };
  return { f, stamps, runs, stop: () => (ticking = false) };
}

// Floods `count` payloads of `size` bytes into the audio kind, bound with no
// limit, all of them queued natively before the script thread takes any.
// `mark`: how the function is marked, by the calls of delivery() it is given
// to in turn.
async function flood({ answer, size = 64, count = 2000, mark = [{ batch: true }] }) {
  vlox.Client.initialize();
  const { client, handle } = newClient();
  const internal = internalFor(vlox, client);
  internal.queueBound(client, 'audio', Infinity, 'drop-oldest');
  const r = runRecorder(answer);
  for (const options of mark) assert.equal(internal.delivery(r.f, options), r.f);
  client.onAudioData(r.f);
  joinQuietly(client);
  control.flood(handle, 'audio', count, size, 0);
  control.waitFloods();
  await until(() => r.stamps.length === count, 60000);
  r.stop();
  client.release();
  for (let i = 1; i < r.stamps.length; i++)
    assert.ok(r.stamps[i] > r.stamps[i - 1], `stamp ${r.stamps[i]} after ${r.stamps[i - 1]}`);
  assert.equal(
    r.runs.reduce((n, run) => n + run.items, 0),
    count,
  );
  return r.runs;
}

const most = (runs) => Math.max(...runs.map((run) => run.items));

test('runs of a batch delivery function, by its answers and its items', async () => {
  const cases = [
    {
      name: 'answering false, small items: runs of many',
      options: { answer: () => false },
      check: (runs) => assert.ok(most(runs) > 100, `the longest run: ${most(runs)} items`),
    },
    {
      name: 'answering undefined: as false',
      options: { answer: () => undefined },
      check: (runs) => assert.ok(most(runs) > 100, `the longest run: ${most(runs)} items`),
    },
    {
      name: 'answering null: one item per step',
      options: { answer: () => null },
      check: (runs) => assert.equal(most(runs), 1),
    },
    {
      name: 'answering null at every 10th item: runs of at most 10',
      options: { answer: (n) => (n % 10 === 0 ? null : false) },
      check: (runs) => {
        assert.equal(most(runs), 10);
        assert.ok(runs.length >= 200);
      },
    },
    {
      name: 'answering true at every 50th item: the next run comes in a later turn',
      options: { answer: (n) => n % 50 === 0 },
      check: (runs) => {
        assert.ok(most(runs) <= 50, `the longest run: ${most(runs)} items`);
        let delivered = 0;
        for (let i = 1; i < runs.length; i++) {
          delivered += runs[i - 1].items;
          if (delivered % 50 === 0)
            assert.ok(runs[i].turn > runs[i - 1].turn, `run ${i} in the turn of the one before`);
        }
      },
    },
    {
      name: 'items above 16 KiB: one per step',
      options: { answer: () => false, size: 16 * 1024 + 1, count: 300 },
      check: (runs) => assert.equal(most(runs), 1),
    },
    {
      name: 'items of 16 KiB: runs of many',
      options: { answer: () => false, size: 16 * 1024, count: 300 },
      check: (runs) => assert.ok(most(runs) > 10, `the longest run: ${most(runs)} items`),
    },
    {
      name: 'a delivery function without batch: one item per step',
      options: { answer: () => false, mark: [undefined] },
      check: (runs) => assert.equal(most(runs), 1),
    },
    {
      name: 'batch other than true: one item per step',
      options: { answer: () => false, mark: [{ batch: 'yes' }] },
      check: (runs) => assert.equal(most(runs), 1),
    },
    {
      name: 'marked a plain delivery function first: it stays one',
      options: { answer: () => false, mark: [{}, { batch: true }] },
      check: (runs) => assert.equal(most(runs), 1),
    },
    {
      name: 'marked a batch delivery function twice: runs of many',
      options: { answer: () => false, mark: [{ batch: true }, { batch: true }] },
      check: (runs) => assert.ok(most(runs) > 100, `the longest run: ${most(runs)} items`),
    },
  ];
  for (const c of cases) {
    const runs = await flood(c.options);
    try {
      c.check(runs);
    } catch (err) {
      err.message = `${c.name}: ${err.message}`;
      throw err;
    }
  }
});

test('other kinds and the event loop go on while a batch kind floods', async () => {
  vlox.Client.initialize();
  const { client, handle } = newClient();
  const internal = internalFor(vlox, client);
  internal.queueBound(client, 'audio', Infinity, 'drop-oldest');
  internal.queueBound(client, 'video', Infinity, 'drop-oldest');
  const count = 200000;
  let audio = 0;
  let audioAtVideo = -1;
  let immediates = 0;
  let audioAtImmediate = -1;
  const spin = (micros) => {
    const end = process.hrtime.bigint() + BigInt(micros * 1000);
    while (process.hrtime.bigint() < end);
  };
  client.onAudioData(
    internal.delivery(
      () => {
        if (++audio % 16 === 0) spin(20); // a flood that takes many shares
        return false;
      },
      { batch: true },
    ),
  );
  client.onVideoData(
    internal.delivery(
      () => {
        audioAtVideo = audio;
        return false;
      },
      { batch: true },
    ),
  );
  joinQuietly(client);
  control.flood(handle, 'audio', count, 64, 0);
  control.waitFloods();
  setImmediate(() => {
    immediates++;
    audioAtImmediate = audio;
    control.fire(handle, { kind: 'video', payload: 'abc', timestamp: 1 }, 'thread');
  });
  await until(() => audio === count, 60000);
  client.release();
  assert.equal(immediates, 1);
  assert.ok(audioAtImmediate < count, 'the immediate ran once the flood was in');
  assert.ok(audioAtVideo >= 0 && audioAtVideo < count, `video came at audio ${audioAtVideo}`);
});

test('a client released within a run: the rest of what was posted is delivered, then drained', async () => {
  vlox.Client.initialize();
  const { client, handle } = newClient();
  const internal = internalFor(vlox, client);
  internal.queueBound(client, 'audio', Infinity, 'drop-oldest');
  const count = 5000;
  const stamps = [];
  let drained = null;
  let afterDrain = 0;
  client.onAudioData(
    internal.delivery(
      (data, length, timestamp, userName, userId, stamp) => {
        if (drained !== null && drained.done) afterDrain++;
        stamps.push(stamp);
        if (stamps.length === 100) {
          client.release();
          drained = { done: false };
          const notice = drained;
          internal.drained(client).then(() => {
            notice.done = true;
          });
        }
        return false;
      },
      { batch: true },
    ),
  );
  joinQuietly(client);
  control.flood(handle, 'audio', count, 64, 0);
  control.waitFloods();
  await until(() => drained !== null && drained.done, 60000);
  assert.equal(stamps.length, count);
  assert.equal(afterDrain, 0);
  for (let i = 1; i < stamps.length; i++) assert.ok(stamps[i] > stamps[i - 1]);
});
