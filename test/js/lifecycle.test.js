'use strict';
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { vlox, control, newClient } = require('./helpers');

beforeEach(() => control.reset());

test('initialize hands defaults for missing or mistyped arguments', () => {
  assert.equal(vlox.Client.initialize(), true);
  assert.equal(vlox.Client.initialize(5, 'x', 7), true);
  assert.equal(vlox.Client.initialize('key', 3, 'opt'), true);
  const calls = control.calls('vlox_init');
  assert.deepEqual(
    calls.map((c) => [c.strings, c.ints]),
    [
      [[null, ''], [1]],
      [[null, ''], [1]],
      [['key', 'opt'], [3]],
    ],
  );
  assert.equal(vlox.Client.uninitialize(), true);
});

// An answer of the library to one of its calls keeps the call and the result
// code (`operation`, `result`); what the core says in its own words carries
// neither. None has a `code`: that name is left to the script's own errors.
test('library refusals reach the script as Errors with the core message and the result code', () => {
  const cases = [
    ['vlox_init', 4, () => vlox.Client.initialize(), 'Failed to initialize VLOX SDK'],
    ['vlox_alloc', -1, () => new vlox.Client(), 'Failed to allocate VLOX SDK instance'],
    ['vlox_poll', 4, (c) => c.poll(), 'poll failed: Invalid status', 'poll', 4],
    ['vlox_release', 1, (c) => c.release(), 'release failed: Operation timed out', 'release', 1],
    ['vlox_poll', 77, (c) => c.poll(), 'poll failed: Unknown error', 'poll', 77],
    [
      'vlox_set_callbacks',
      2,
      (c) => c.join('u', 's', 'x', 'wss://quiet.example'),
      'set_callbacks failed: Resource does not exist',
      'set_callbacks',
      2,
    ],
    [
      'vlox_unsubscribe_event',
      1,
      (c) => c.unsubscribeEvent([3]),
      'unsubscribe_event failed: Operation timed out',
      'unsubscribe_event',
      1,
    ],
  ];
  for (const [fn, code, call, message, operation, result] of cases) {
    const { client } = newClient();
    control.inject(fn, code);
    assert.throws(
      () => call(client),
      (err) => {
        assert.equal(err.constructor, Error);
        assert.equal(err.message, message);
        assert.equal(err.code, undefined);
        assert.deepEqual([err.operation, err.result], [operation, result], message);
        assert.equal(Object.hasOwn(err, 'operation'), operation !== undefined);
        return true;
      },
    );
  }
});

test('poll, release and identifiers of a live client', () => {
  const { client, handle } = newClient();
  assert.ok(handle > 0);
  assert.equal(client.uuid(), '');
  assert.equal(client.streamId(), '');
  assert.equal(client.poll(), true);
  assert.equal(client.release(), true);
  assert.equal(client.release(), true); // the library answers 2 for the null handle
  assert.deepEqual(
    control.calls('vlox_release').map((c) => c.handle),
    [handle, 0],
  );
});

test('the constructor needs new', () => {
  assert.throws(() => vlox.Client(), TypeError);
});

// ---- How a script ends ------------------------------------------------------

const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { collectUntil, joinQuietly } = require('./helpers');

function endsByItself(way) {
  const r = spawnSync(
    process.execPath,
    ['--expose-gc', path.join(__dirname, 'fixtures', 'lifecycle-end.js'), way],
    { encoding: 'utf8', timeout: 120000, env: process.env },
  );
  assert.equal(r.signal, null, `${way}: ended by ${r.signal}\n${r.stderr}`);
  assert.equal(r.status, 0, `${way}: exited ${r.status}\n${r.stderr}`);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

test('a script ends by itself with every frame counted: released in onLeave, or nothing done after the stream', () => {
  const reference = endsByItself('reference');
  assert.ok(reference.seen.audio > 100 && reference.seen.video > 5, JSON.stringify(reference));
  assert.equal(reference.seen.leave, 1);
  for (const way of ['leave-release', 'idle']) {
    const run = endsByItself(way);
    assert.deepEqual(run.seen, reference.seen, way);
    assert.equal(run.inOrder, true, way);
  }
  // A released client is collected although its leave callback refers to it.
  assert.equal(endsByItself('leave-release').collected, true);
});

test('a script that releases mid-stream from a timer ends by itself with every posted frame delivered', () => {
  const run = endsByItself('timer-release');
  assert.equal(run.seen.polled, 500);
  assert.equal(run.inOrder, true);
  assert.equal(run.seen.leave, 0);
  assert.ok(run.seen.audio > 0, 'the stream ran until the release');
});

test('a joined client that nothing refers to keeps streaming through garbage collections', async () => {
  let received = 0;
  let collected = false;
  const registry = new FinalizationRegistry(() => {
    collected = true;
  });
  const count = () => {
    received++;
  };
  const handle = (() => {
    const client = new vlox.Client();
    registry.register(client, null);
    joinQuietly(client);
    client.onAudioData(count);
    return control.lastHandle();
  })();
  control.flood(handle, 'audio', 3000, 64, 6000);
  await collectUntil(() => received === 3000, 30000);
  assert.equal(collected, false);
  // The leave notice ends the hold: then it is collected.
  control.fire(handle, { kind: 'leave', code: 6 }, 'thread');
  await collectUntil(() => collected);
});

// ---- Joining again ----------------------------------------------------------

function rejoin(...way) {
  const r = spawnSync(
    process.execPath,
    ['--expose-gc', path.join(__dirname, 'fixtures', 'rejoin.js'), ...way],
    { encoding: 'utf8', timeout: 120000, env: process.env },
  );
  assert.equal(
    r.signal,
    null,
    `${way}: ended by ${r.signal} (a hold that never ended)\n${r.stderr}`,
  );
  assert.equal(r.status, 0, `${way}: exited ${r.status}\n${r.stderr}`);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

// The session updates of a simulated stream: added at its start, stopped at its end.
const played = (...streams) =>
  streams.flatMap((s) => [
    [1, s],
    [2, s],
  ]);

test('a script that joins again from onLeave, or with an old leave notice queued, receives the whole later stream', () => {
  const cases = [
    // way, the streams played to their end in order, the leave notices delivered
    ['from-leave', played('s0', 's1'), 2],
    ['chain', played('s0', 's1', 's2', 's3', 's4'), 5],
    ['queued-leave', played('second'), 2],
    ['queued-watch', played('second'), 0],
    // A refused join leaves the hold of the stream that runs, which its own leave ends.
    ['failed-rejoin', played('s0'), 1],
  ];
  for (const [way, sessions, leaves] of cases) {
    const run = rejoin(way);
    assert.deepEqual(run.sessions, sessions, way);
    assert.equal(run.leaves, leaves, way);
  }
});

test('clients whose stream ends while they join let the script end by itself', () => {
  assert.equal(rejoin('ends-in-join').made, 1);
  assert.equal(rejoin('ends-in-join-leave').leaves, 1);
  assert.equal(rejoin('many-short').made, 200);
});

test('in a worker thread too: the stream joined from onLeave arrives whole, and one that ends during join lets it end', () => {
  assert.deepEqual(rejoin('worker', 'from-leave').sessions, played('s0', 's1'));
  assert.deepEqual(rejoin('worker', 'queued-watch').sessions, played('second'));
  assert.equal(rejoin('worker', 'ends-in-join').made, 1);
});

test('an old leave notice delivered after a new join ends nothing, with no reference under collections', async () => {
  for (const withCallback of [false, true]) {
    let collected = false;
    let received = 0;
    let leaves = 0;
    const registry = new FinalizationRegistry(() => {
      collected = true;
    });
    const count = () => {
      received++;
    };
    const leave = () => {
      leaves++;
    };
    const handle = (() => {
      const client = new vlox.Client();
      const h = control.lastHandle();
      registry.register(client, null);
      if (withCallback) client.onLeave(leave);
      client.onAudioData(count);
      joinQuietly(client);
      control.fire(h, { kind: 'leave', code: 6 }, 'thread'); // queued, not yet delivered
      joinQuietly(client);
      return h;
    })();
    control.flood(handle, 'audio', 2000, 64, 4000);
    await collectUntil(() => received === 2000, 30000);
    assert.equal(collected, false, `callback ${withCallback}`);
    assert.equal(leaves, withCallback ? 1 : 0);
    // The leave notice of the later join ends its hold.
    control.fire(handle, { kind: 'leave', code: 6 }, 'thread');
    await collectUntil(() => collected);
  }
});
