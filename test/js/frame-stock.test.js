'use strict';
// Large payloads in one copy (binding/frame_stock.h): the library's thread
// copies a payload straight into memory that becomes the script's Buffer: a
// block of the large pool that the script thread adopts, where V8 can adopt
// memory (the Node of the build), or else a Buffer the script thread made
// ahead and no script has seen, of a size the kind keeps delivering. What the
// script gets stays what it always was: a Buffer of its own, the whole of its
// memory, transferable, with its bytes for good, in order. The internal
// object's frameStock tells how many payloads took which way.
//
// The tests in this process run on the first road; the last test runs them
// again in a process of their own under another Node (VLOX_TEST_NODE_ABI),
// where the Buffers made ahead are the road (VLOX_TEST_STOCK_ROAD=ahead).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { vlox, control, withClient, until } = require('./helpers');
const { bind } = require('../../lib/meeting/meeting');
const { internalFor } = require('../../lib/native-internal');

const { framePool } = bind(vlox);
const figures = (client, kind) => internalFor(vlox, client).frameStock(client, kind);
const ahead = process.env.VLOX_TEST_STOCK_ROAD === 'ahead';
// Payloads of the kind so far that came in one copy, either way.
const oneCopy = (client, kind) => {
  const f = figures(client, kind);
  return f.filled + f.adopted;
};

const KiB = 1024;
const MiB = 1024 * KiB;
const payload = (size, i) => {
  const b = Buffer.alloc(size, (i * 7 + 1) & 0xff);
  b.writeUInt32LE(i, 0);
  return b;
};

// Fires payloads of `kind` from the library's thread, each once the one
// before has arrived; answers what arrived, with a copy of each Buffer's bytes
// as it came.
async function stream(client, handle, kind, payloads, onFrame = () => {}) {
  const got = [];
  const setter = { audio: 'onAudioData', video: 'onVideoData', deskshare: 'onDeskshareData' }[kind];
  client[setter]((data, length, timestamp, meta) => {
    got.push({ data, first: Buffer.from(data), length, timestamp, meta });
    onFrame(data, got.length - 1);
  });
  for (let i = 0; i < payloads.length; i++) {
    control.fire(
      handle,
      { kind, payload: payloads[i], timestamp: i, userId: 7, userName: 'p' },
      'thread',
    );
    await until(() => got.length === i + 1);
  }
  return got;
}

function transfers(data) {
  const ab = data.buffer;
  const size = data.length;
  if (data.byteOffset !== 0 || ab.byteLength !== size) return false;
  const moved = structuredClone(ab, { transfer: [ab] });
  return ab.byteLength === 0 && moved.byteLength === size;
}

test('large payloads of one size come in one copy, each whole, transferable and its own', async () => {
  await withClient(async (client, handle) => {
    const size = 256 * KiB;
    const payloads = Array.from({ length: 8 }, (_, i) => payload(size, i));
    const got = await stream(client, handle, 'video', payloads);
    const f = figures(client, 'video');
    if (ahead) {
      // The first two find none: the size is held ahead once it came twice.
      assert.equal(f.size, size);
      assert.ok(f.filled >= 5, `filled ${f.filled}`);
      assert.equal(f.filled + f.missed, 8);
      assert.ok(f.ready >= 1);
    } else {
      // Every one adopted, none made ahead.
      assert.deepEqual(f, { ready: 0, size: 0, filled: 0, missed: 0, adopted: 8 });
    }
    assert.deepEqual(
      got.map((g) => g.timestamp),
      [0, 1, 2, 3, 4, 5, 6, 7],
    );
    got.forEach((g, i) => {
      assert.deepEqual(g.first, payloads[i]);
      assert.equal(g.length, size);
      assert.deepEqual(g.meta, { userName: 'p', userId: 7 });
      // Kept past later payloads, each keeps its own bytes.
      assert.deepEqual(g.data, payloads[i]);
    });
    assert.equal(new Set(got.map((g) => g.data.buffer)).size, 8);
    for (const g of got) assert.equal(transfers(g.data), true);
  });
});

// A flood past a script thread that stalls: under the Node whose V8 headers
// built the module every payload is copied into memory the script thread
// adopts; under any other (VLOX_TEST_NODE_ABI stands for its major version and
// module ABI) into Buffers made ahead, and those that find none ready are
// copied again on the script thread. The script sees exactly the same.
test(
  'a flood past a stalled script: whole, their own, transferable, in order, on both roads',
  { skip: ahead },
  () => {
    const run = (abi) => {
      const env = { ...process.env };
      delete env.VLOX_TEST_NODE_ABI;
      if (abi !== undefined) env.VLOX_TEST_NODE_ABI = abi;
      const r = spawnSync(process.execPath, [path.join(__dirname, 'fixtures', 'stock-roads.js')], {
        encoding: 'utf8',
        timeout: 60000,
        env,
      });
      assert.equal(r.status, 0, `${abi}: exited ${r.status} ${r.signal}\n${r.stderr}`);
      return JSON.parse(r.stdout);
    };
    const expected = Array.from({ length: 200 }, () => ({ length: 256 * KiB, own: true }));
    const here = run(undefined);
    const there = run('18:108');
    for (const [what, r] of Object.entries({ here, 'another Node': there })) {
      assert.deepEqual(r.seen, expected, what);
      assert.equal(r.distinct, 200, what);
      assert.equal(r.transferable, 200, what);
    }
    assert.deepEqual(here.figures, { ready: 0, size: 0, filled: 0, missed: 0, adopted: 200 });
    assert.ok(there.figures.missed >= 20, `missed ${there.figures.missed}`);
    assert.equal(there.figures.filled + there.figures.missed, 200);
    assert.equal(there.figures.adopted, 0);
  },
);

// A payload in adopted memory against a Buffer of the script's own making:
// every answer a script can read and every way it can move the Buffer, in one
// table, on both roads; and the memory freed once wherever the Buffer ends:
// collected here, in a worker, with a worker terminated, at exit, and here
// after the worker that alone loaded the module has gone (its code must
// outlive the worker to free it). Under AddressSanitizer (npm test runs this
// file so) a free too many or too few of them aborts the fixture.
test(
  'adopted payloads: a plain Buffer in every answer and move, freed once wherever they end',
  { skip: ahead },
  () => {
    const run = (args, abi) => {
      const env = { ...process.env };
      delete env.VLOX_TEST_NODE_ABI;
      if (abi !== undefined) env.VLOX_TEST_NODE_ABI = abi;
      const fixture = path.join(__dirname, 'fixtures', 'adopted-table.js');
      const r = spawnSync(process.execPath, [fixture, ...args], {
        encoding: 'utf8',
        timeout: 60000,
        env,
      });
      assert.equal(r.status, 0, `${args} ${abi}: exited ${r.status} ${r.signal}\n${r.stderr}`);
      return JSON.parse(r.stdout);
    };
    const here = run(['table']);
    const there = run(['table'], '18:108');
    assert.equal(here.figures.adopted, 6);
    assert.equal(there.figures.adopted, 0);
    for (const [what, r] of Object.entries({ here, 'another Node': there })) {
      assert.ok(r.own && r.accounted, what);
      r.rows.forEach((row, i) => assert.deepEqual(row.payload, row.alloc, `${what}: payload ${i}`));
    }
    assert.deepEqual(here.rows, there.rows);
    for (const end of ['here', 'worker', 'terminate', 'exit', 'from-worker']) {
      const r = run([end]);
      assert.ok(r.own, end);
      assert.equal(r.figures.adopted, 6, end);
    }
  },
);

// Memory that V8 did not allocate counts among its young generation's
// ArrayBuffer memory, but only V8's own allocations look at that count: after
// adopting a frame the module lets V8 look, so that dropped frames are freed
// by young collections, as Buffers that V8 allocated are, and not only by
// mark-compacts for external memory (6 of those and no young collection in
// 300 frames before). V8 scavenges each time that memory reaches twice its
// semi-space, about 12 times here. It also runs mark-compacts of its own: its
// memory reducer, started by the clock once a run outlasts about 8 s (under
// AddressSanitizer, on a loaded machine), makes at most 3 in a row over an
// idle heap (2 seen).
test(
  'adopted payloads that the script drops are freed by young collections',
  { skip: ahead },
  () => {
    const env = { ...process.env };
    delete env.VLOX_TEST_NODE_ABI;
    const fixture = path.join(__dirname, 'fixtures', 'adopted-collections.js');
    // 3 s alone, 30 s under AddressSanitizer on a machine loaded 8 times over.
    const r = spawnSync(process.execPath, [fixture], { encoding: 'utf8', timeout: 180000, env });
    assert.equal(r.status, 0, `exited ${r.status} ${r.signal}\n${r.stderr}`);
    const f = JSON.parse(r.stdout);
    assert.equal(f.figures.adopted, 300);
    assert.equal(f.intact, 300);
    assert.ok(f.young >= 5, `${f.young} young collections, ${f.full} mark-compacts`);
    assert.ok(f.full <= 3, `${f.full} mark-compacts, ${f.young} young collections`);
  },
);

test('small payloads and sizes that change hold nothing ahead; a new size replaces the old', async () => {
  await withClient(async (client, handle) => {
    const small = [0, 1, 2, 3].map((i) => payload(64 * KiB, i));
    await stream(client, handle, 'audio', small);
    assert.deepEqual(figures(client, 'audio'), {
      ready: 0,
      size: 0,
      filled: 0,
      missed: 0,
      adopted: 0,
    });
    // Sizes that never repeat make nothing.
    const changing = [200, 201, 202, 203].map((k, i) => payload(k * KiB, i));
    let got = await stream(client, handle, 'audio', changing);
    assert.equal(figures(client, 'audio').ready, 0);
    got.forEach((g, i) => assert.deepEqual(g.first, changing[i]));
    const a = [0, 1, 2, 3].map((i) => payload(300 * KiB, i));
    const b = [0, 1, 2, 3, 4].map((i) => payload(140 * KiB, i + 10));
    got = await stream(client, handle, 'audio', [...a, ...b]);
    const f = figures(client, 'audio');
    if (ahead) {
      assert.equal(f.size, 140 * KiB);
      assert.ok(f.ready >= 1);
    } else {
      assert.deepEqual(f, { ready: 0, size: 0, filled: 0, missed: 0, adopted: 13 });
    }
    got.forEach((g, i) => assert.deepEqual(g.data, [...a, ...b][i]));
  });
});

test('no more than 8 MiB is held ahead for a kind, and larger payloads come in one copy too', async () => {
  await withClient(async (client, handle) => {
    for (const size of [3 * MiB, 5 * MiB, 9 * MiB]) {
      const payloads = [0, 1, 2, 3].map((i) => payload(size, i));
      const got = await stream(client, handle, 'deskshare', payloads);
      got.forEach((g, i) => assert.deepEqual(g.first, payloads[i]));
      const { ready } = figures(client, 'deskshare');
      assert.ok(ready * size <= 8 * MiB, `${ready} Buffers of ${size} B held ahead`);
    }
    // Adopted memory has no such bound: every one of them in one copy.
    if (!ahead) assert.equal(oneCopy(client, 'deskshare'), 12);
  });
});

test('a kind with a frame pool takes its payloads into the Buffers given back instead', async () => {
  await withClient(async (client, handle) => {
    const pool = framePool(client, 'video', { buffers: 2 });
    const payloads = [0, 1, 2, 3, 4].map((i) => payload(256 * KiB, i));
    const got = await stream(client, handle, 'video', payloads, (data) => pool.give(data));
    assert.equal(figures(client, 'video').filled, 0);
    assert.equal(figures(client, 'video').adopted, 0);
    assert.equal(figures(client, 'video').ready, 0);
    // Each given back left the script, and the next payload came over its
    // memory in a Buffer of its own (where V8 lets the pool hold memory:
    // elsewhere it fills given-back Buffers on the script thread).
    for (let i = 1; i < got.length && !ahead; i++) {
      assert.equal(got[i - 1].data.length, 0);
      assert.notEqual(got[i].data, got[i - 1].data);
    }
    got.forEach((g, i) => assert.deepEqual(g.first, payloads[i]));
  });
});

test('a kind stopped takes the one-copy road no more, and lets the Buffers it held go', async () => {
  await withClient(async (client, handle) => {
    const internal = internalFor(vlox, client);
    await stream(
      client,
      handle,
      'video',
      [0, 1, 2].map((i) => payload(256 * KiB, i)),
    );
    if (ahead) assert.ok(figures(client, 'video').ready >= 1);
    assert.equal(internal.frameStock(client, 'video', false).ready, 0);
    const before = oneCopy(client, 'video');
    assert.ok(before >= 1);
    // Also for a function installed afterwards.
    const later = [3, 4, 5, 6].map((i) => payload(256 * KiB, i));
    const got = await stream(client, handle, 'video', later);
    got.forEach((g, i) => assert.deepEqual(g.first, later[i]));
    assert.equal(oneCopy(client, 'video'), before);
    assert.equal(figures(client, 'video').ready, 0);
  });
});

test('a pool made while Buffers are held ahead lets them go', async () => {
  await withClient(async (client, handle) => {
    const payloads = [0, 1, 2, 3].map((i) => payload(256 * KiB, i));
    await stream(client, handle, 'video', payloads);
    if (ahead) assert.ok(figures(client, 'video').ready >= 1);
    framePool(client, 'video');
    assert.equal(figures(client, 'video').ready, 0);
    const before = oneCopy(client, 'video');
    const later = [4, 5, 6].map((i) => payload(256 * KiB, i));
    const got = await stream(client, handle, 'video', later);
    got.forEach((g, i) => assert.deepEqual(g.first, later[i]));
    assert.equal(figures(client, 'video').ready, 0);
    assert.equal(oneCopy(client, 'video'), before);
  });
});

test('release() lets the Buffers held ahead go', async () => {
  await withClient(async (client, handle) => {
    await stream(
      client,
      handle,
      'deskshare',
      [0, 1, 2, 3].map((i) => payload(512 * KiB, i)),
    );
    if (ahead) assert.ok(figures(client, 'deskshare').ready >= 1);
    client.release();
    assert.equal(figures(client, 'deskshare').ready, 0);
  });
});

test('release() mid-flood holds none of the Buffers the library thread had', async () => {
  // A Buffer out with the library's thread at release() comes back once its
  // copy ends; a released client that the script still holds keeps none.
  let held = 0;
  for (let round = 0; round < 20; round++) {
    await withClient(async (client, handle) => {
      let seen = 0;
      client.onVideoData(() => seen++);
      control.flood(handle, 'video', 1e5, 256 * KiB);
      await until(() => seen >= 5);
      client.release();
      control.waitFloods();
      held += figures(client, 'video').ready;
    });
  }
  assert.equal(held, 0);
});

// Teardown while the library's thread fills Buffers made ahead, each way in
// a child process of its own (and under AddressSanitizer with its build).
function runFixture(args) {
  const r = spawnSync(
    process.execPath,
    ['--expose-gc', path.join(__dirname, 'fixtures', 'stock-teardown.js'), ...args],
    { encoding: 'utf8', timeout: 120000, env: process.env },
  );
  assert.equal(r.signal, null, `${args.join(' ')} ended by ${r.signal}\n${r.stderr}`);
  assert.equal(r.status, 0, `${args.join(' ')} exited ${r.status}\n${r.stderr}`);
  return r.stdout;
}

test('teardown while large payloads flood: release, re-registration, collection, exit, workers', () => {
  for (const way of ['release', 'replace', 'collect', 'bound']) {
    assert.match(runFixture([way]), new RegExp(`${way}: intact, [1-9]\\d* in one copy`));
  }
  for (const delay of ['0', '5', '30']) runFixture(['exit', delay]);
  assert.match(runFixture(['workers']), /12 workers terminated/);
});

test(
  'the same under another Node, where the Buffers made ahead are the road',
  { skip: ahead },
  () => {
    const env = { ...process.env, VLOX_TEST_NODE_ABI: '18:108', VLOX_TEST_STOCK_ROAD: 'ahead' };
    // Its own report, not that of a test runner's child.
    delete env.NODE_TEST_CONTEXT;
    const r = spawnSync(process.execPath, [__filename], {
      encoding: 'utf8',
      timeout: 300000,
      env,
    });
    assert.equal(
      r.status,
      0,
      `exited ${r.status} ${r.signal}\n${r.stdout.slice(-6000)}\n${r.stderr}`,
    );
    assert.match(r.stdout, /# fail 0/);
  },
);
