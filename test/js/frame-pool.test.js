'use strict';
// Frame pools of the low-level Client (vlox/meeting's framePool): Buffers
// given back are filled with later payloads of their size; every Buffer the
// script holds is still its own, whole and transferable, and what it kept or
// transferred without giving it back is never written again.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { vlox, control, withClient, until, buildDir } = require('./helpers');
const { loadNative } = require('../../lib/load');
const { bind } = require('../../lib/meeting/meeting');
const { internalFor } = require('../../lib/native-internal');

const { framePool, VloxError } = bind(vlox);

// Fires audio payloads from the library's thread, one at a time, each once
// the one before has arrived; `onFrame(data, i)` runs for each delivery.
async function stream(client, handle, payloads, onFrame) {
  const got = [];
  client.onAudioData((data, length, timestamp, meta) => {
    got.push({ data, first: Buffer.from(data), length, timestamp, meta });
    onFrame(data, got.length - 1);
  });
  for (let i = 0; i < payloads.length; i++) {
    control.fire(
      handle,
      { kind: 'audio', payload: payloads[i], timestamp: i, userId: 7, userName: 'p' },
      'thread',
    );
    await until(() => got.length === i + 1);
  }
  return got;
}

const payload = (size, i) => Buffer.alloc(size, i + 1);

test('Buffers given back carry the next payloads of their size, in order and with their bytes', async () => {
  await withClient(async (client, handle) => {
    const pool = framePool(client, 'audio', { buffers: 2 });
    const payloads = [0, 1, 2, 3, 4, 5].map((i) => payload(1024, i));
    const got = await stream(client, handle, payloads, (data) =>
      assert.equal(pool.give(data), true),
    );
    assert.deepEqual(
      got.map((g) => g.timestamp),
      [0, 1, 2, 3, 4, 5],
    );
    got.forEach((g, i) => {
      assert.deepEqual(g.first, payloads[i]);
      assert.equal(g.length, 1024);
      assert.deepEqual(g.meta, { userName: 'p', userId: 7 });
    });
    // Every frame after the first came in the Buffer given back before it.
    for (let i = 1; i < got.length; i++) assert.equal(got[i].data, got[i - 1].data);
    assert.equal(pool.size, 1);
  });
});

test('a Buffer kept is never written again, and a transferred one is not reused', async () => {
  await withClient(async (client, handle) => {
    const pool = framePool(client, 'audio');
    const kept = [];
    const got = await stream(
      client,
      handle,
      [0, 1, 2, 3].map((i) => payload(4096, i)),
      (data, i) => {
        if (i === 0) kept.push(data); // kept: not given back
        if (i === 1) {
          assert.equal(pool.give(data), true);
          structuredClone(data.buffer, { transfer: [data.buffer] }); // given back, then transferred
        }
        if (i === 2) assert.equal(pool.give(data), true);
      },
    );
    assert.deepEqual(kept[0], payload(4096, 0));
    assert.notEqual(got[2].data, got[1].data); // the transferred Buffer was detached: a new one came
    assert.equal(got[3].data, got[2].data);
    assert.deepEqual(got[3].first, payload(4096, 3));
    // Reused or not, a delivered Buffer is the whole of its memory and can be transferred.
    const moved = structuredClone(got[3].data.buffer, { transfer: [got[3].data.buffer] });
    assert.deepEqual(Buffer.from(moved), payload(4096, 3));
  });
});

test('a payload of another size gets new memory; the pool keeps its Buffer', async () => {
  await withClient(async (client, handle) => {
    const pool = framePool(client, 'audio');
    let given = null;
    const got = await stream(
      client,
      handle,
      [payload(512, 0), payload(256, 1), payload(512, 2)],
      (data, i) => {
        if (i === 0) {
          given = data;
          pool.give(data);
        }
      },
    );
    assert.notEqual(got[1].data, given);
    assert.deepEqual(got[1].first, payload(256, 1));
    assert.equal(got[2].data, given);
    assert.deepEqual(got[2].first, payload(512, 2));
  });
});

test('the pool takes only whole Buffers it does not hold, up to its size', async () => {
  await withClient(
    async (client) => {
      const pool = framePool(client, 'video', { buffers: 2 });
      const whole = Buffer.from(new ArrayBuffer(64));
      const detached = Buffer.from(new ArrayBuffer(64));
      structuredClone(detached.buffer, { transfer: [detached.buffer] });
      const refused = {
        'a view into a larger Buffer': Buffer.alloc(64).subarray(8),
        'a Buffer of the shared slab': Buffer.from('abc'),
        'shared memory': Buffer.from(new SharedArrayBuffer(64)),
        'a detached Buffer': detached,
        'an empty Buffer': Buffer.alloc(0),
        'a Uint8Array': new Uint8Array(64),
        'a string': 'abc',
        undefined,
      };
      for (const [what, value] of Object.entries(refused))
        assert.equal(pool.give(value), false, what);
      assert.equal(pool.give(whole), true);
      assert.equal(pool.give(whole), false, 'the same Buffer twice');
      assert.equal(
        pool.give(Buffer.from(whole.buffer)),
        false,
        'another Buffer over the same memory',
      );
      // Two pools would copy two payloads into it, one over the other.
      assert.equal(
        framePool(client, 'audio').give(whole),
        false,
        'held by the pool of another kind',
      );
      const other = new vlox.Client();
      try {
        assert.equal(
          framePool(other, 'video').give(whole),
          false,
          'held by the pool of another client',
        );
      } finally {
        other.release();
      }
      assert.equal(pool.give(Buffer.from(new ArrayBuffer(64))), true);
      assert.equal(pool.give(Buffer.from(new ArrayBuffer(64))), false, 'the pool is full');
      assert.equal(pool.size, 2);
      // Asked again for the kind, the same pool with a new size.
      assert.equal(framePool(client, 'video', { buffers: 1 }).size, 1);
    },
    { join: false },
  );
});

test('framePool refuses what is not a client, a kind or a size', () => {
  const client = new vlox.Client();
  try {
    for (const args of [
      [{}, 'audio'],
      [client, 'chat'],
      [client, 'audio', { buffers: 0 }],
      [client, 'audio', { buffers: 1.5 }],
      [client, 'audio', 4],
    ]) {
      assert.throws(
        () => framePool(...args),
        (err) => err instanceof VloxError && err.code === 'ERR_VLOX_INVALID_PARAMS',
        JSON.stringify(args.slice(1)),
      );
    }
  } finally {
    client.release();
  }
});

// Fires video payloads of `size` from the library's thread, one at a time;
// `onFrame(data, i)` runs for each delivery.
async function streamVideo(client, handle, payloads, onFrame) {
  const got = [];
  client.onVideoData((data, length, timestamp) => {
    got.push({ data, first: Buffer.from(data), length, timestamp });
    onFrame(data, got.length - 1);
  });
  for (let i = 0; i < payloads.length; i++) {
    control.fire(handle, { kind: 'video', payload: payloads[i], timestamp: i }, 'thread');
    await until(() => got.length === i + 1);
  }
  return got;
}

const KiB = 1024;
const internalPool = (client, kind, capacity = 4) =>
  internalFor(vlox, client).framePool(client, kind, capacity);

test("large Buffers the module made are filled on the library's thread: taken from the script at give-back, their memory comes back in new whole Buffers", async () => {
  await withClient(async (client, handle) => {
    const pool = internalPool(client, 'video');
    const payloads = [0, 1, 2, 3, 4].map((i) => payload(256 * KiB, i));
    const got = await streamVideo(client, handle, payloads, (data) => {
      assert.equal(pool.give(data), true);
      // The pool owns it now, as a worker would after a transfer.
      assert.equal(data.length, 0);
      assert.equal(data.buffer.byteLength, 0);
    });
    // The first came the plain way; every later one over the memory given back.
    assert.deepEqual(pool.figures(), { filled: 4, copied: 0, moved: 0 });
    got.forEach((g, i) => {
      assert.deepEqual(g.first, payloads[i]);
      assert.equal(g.length, 256 * KiB);
      assert.equal(g.timestamp, i);
      assert.equal(got.indexOf(g), i, 'each frame a Buffer of its own');
    });
    // Not given back: whole, its bytes its own, and transferable.
    const last = await streamVideo(client, handle, [payload(256 * KiB, 5)], () => {});
    const data = last[0].data;
    assert.deepEqual(data, payload(256 * KiB, 5));
    assert.equal(data.buffer.byteLength, data.length);
    const moved = structuredClone(data.buffer, { transfer: [data.buffer] });
    assert.equal(data.buffer.byteLength, 0);
    assert.deepEqual(Buffer.from(moved), payload(256 * KiB, 5));
  });
});

test("what a script moves after its give-back or keeps is never written; a script's own Buffer is filled on the script thread", async () => {
  await withClient(async (client, handle) => {
    const pool = internalPool(client, 'video');
    const own = Buffer.from(new ArrayBuffer(256 * KiB));
    const view = Buffer.from(new ArrayBuffer(256 * KiB));
    const moved = [];
    const kept = [];
    const payloads = [0, 1, 2, 3, 4].map((i) => payload(256 * KiB, i));
    const got = await streamVideo(client, handle, payloads, (data, i) => {
      if (i === 0) {
        // A second view over the memory, kept; the Buffer given back.
        kept.push(Buffer.from(data.buffer));
        assert.equal(pool.give(data), true);
      }
      if (i === 1) {
        // Given back, then sent away anyway: what moves is empty.
        assert.equal(pool.give(data), true);
        moved.push(structuredClone(data.buffer, { transfer: [data.buffer] }));
        assert.equal(pool.give(own), true);
        assert.equal(pool.give(view), true);
      }
    });
    got.forEach((g, i) => assert.deepEqual(g.first, payloads[i]));
    // Emptied with the Buffer given back, as by a transfer: never written.
    assert.equal(kept[0].length, 0);
    assert.equal(moved[0].byteLength, 0);
    // The Buffers of the script's own making, the last given back first.
    assert.equal(got[3].data, view);
    assert.equal(got[4].data, own);
    assert.deepEqual(pool.figures(), { filled: 2, copied: 2, moved: 0 });
    // Every delivered Buffer is the whole of its memory and can be transferred.
    for (const g of got.slice(2)) {
      const ab = structuredClone(g.data.buffer, { transfer: [g.data.buffer] });
      assert.equal(ab.byteLength, 256 * KiB);
    }
  });
});

test("a pool made after the function was installed is filled on the library's thread too", async () => {
  await withClient(async (client, handle) => {
    const got = [];
    let pool = null;
    client.onVideoData((data) => {
      got.push(Buffer.from(data));
      if (pool) pool.give(data);
    });
    const payloads = [0, 1, 2, 3].map((i) => payload(256 * KiB, i));
    const fire = async (i) => {
      control.fire(handle, { kind: 'video', payload: payloads[i], timestamp: i }, 'thread');
      await until(() => got.length === i + 1);
    };
    await fire(0);
    pool = internalPool(client, 'video');
    for (let i = 1; i < payloads.length; i++) await fire(i);
    assert.deepEqual(pool.figures(), { filled: 2, copied: 0, moved: 0 });
    got.forEach((g, i) => assert.deepEqual(g, payloads[i]));
  });
});

test('a pool filled on the script thread only takes no Buffer to the library thread', async () => {
  await withClient(async (client, handle) => {
    const pool = internalFor(vlox, client).framePool(client, 'video', 2, false);
    const payloads = [0, 1, 2].map((i) => payload(256 * KiB, i));
    const got = await streamVideo(client, handle, payloads, (data) => pool.give(data));
    assert.deepEqual(pool.figures(), { filled: 0, copied: 2, moved: 0 });
    got.forEach((g, i) => assert.deepEqual(g.first, payloads[i]));
  });
});

// The module knows its Buffers by their memory's owner, not by an address:
// memory it made and that was freed comes back from the allocator to the
// script, whose Buffers there must stay the script's (filled on the script
// thread, never taken out of its hands).
test("a script's Buffers in memory that was once the module's are the script's", () => {
  const r = spawnSync(
    process.execPath,
    [path.join(__dirname, 'fixtures', 'pool-reused-memory.js')],
    {
      encoding: 'utf8',
      timeout: 60000,
    },
  );
  assert.equal(r.status, 0, `exited ${r.status} ${r.signal}\n${r.stderr}`);
  const out = JSON.parse(r.stdout);
  assert.deepEqual(
    out.given,
    Array.from({ length: 6 }, () => ({ taken: true, whole: true })),
  );
  assert.deepEqual(out.figures, { filled: 0, copied: 6, moved: 0 });
  assert.equal(out.intoOwn, 6);
});

// A second copy of the module in the process keeps pools of its own, which
// know nothing of this copy's. A Buffer given back to a pool of each must
// still get one payload at most: the copy whose library thread fills it takes
// it out of the script's hands, and the other copy finds it detached.
test('a Buffer given back to pools of two copies of the module gets one payload', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-copy-'));
  fs.copyFileSync(path.join(buildDir, 'vlox.node'), path.join(dir, 'vlox.node'));
  fs.symlinkSync(
    fs.realpathSync(path.join(buildDir, 'libvloxdk.so.0')),
    path.join(dir, 'libvloxdk.so.0'),
  );
  const other = loadNative(path.join(dir, 'vlox.node'));
  other.Client.initialize();
  const foreign = new other.Client();
  const foreignHandle = control.lastHandle();
  try {
    foreign.join('u', 's', 'x', 'wss://quiet.example');
    await withClient(async (client, handle) => {
      const pool = internalPool(client, 'video');
      const foreignPool = internalFor(other, foreign).framePool(foreign, 'video', 4);
      const mine = [];
      const theirs = [];
      client.onVideoData((data) => mine.push({ data, first: Buffer.from(data) }));
      foreign.onVideoData((data) => theirs.push({ data, first: Buffer.from(data) }));
      const fire = async (h, got, i) => {
        const n = got.length;
        control.fire(h, { kind: 'video', payload: payload(256 * KiB, i), timestamp: i }, 'thread');
        await until(() => got.length === n + 1);
      };
      await fire(handle, mine, 0);
      const given = mine[0].data;
      // To the other copy first (its script-thread road), then to this one.
      assert.equal(foreignPool.give(given), true);
      assert.equal(pool.give(given), true);
      assert.equal(foreignPool.give(given), false, 'detached now');
      await fire(handle, mine, 1);
      await fire(foreignHandle, theirs, 2);
      assert.deepEqual(mine[1].first, payload(256 * KiB, 1));
      assert.deepEqual(theirs[0].first, payload(256 * KiB, 2));
      // Each kept its bytes: no second payload was written over either.
      assert.deepEqual(mine[1].data, payload(256 * KiB, 1));
      assert.deepEqual(theirs[0].data, payload(256 * KiB, 2));
      assert.notEqual(theirs[0].data, mine[1].data);
    });
  } finally {
    foreign.release();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Teardown while the library's thread fills given-back Buffers, each way in
// a child process of its own (and under AddressSanitizer with its build).
function runFixture(args) {
  const r = spawnSync(
    process.execPath,
    ['--expose-gc', path.join(__dirname, 'fixtures', 'pool-teardown.js'), ...args],
    { encoding: 'utf8', timeout: 120000, env: process.env },
  );
  assert.equal(r.signal, null, `${args.join(' ')} ended by ${r.signal}\n${r.stderr}`);
  assert.equal(r.status, 0, `${args.join(' ')} exited ${r.status}\n${r.stderr}`);
  return r.stdout;
}

test('teardown while the library thread fills pool Buffers: release, collection, drops, transfers, exit, workers', () => {
  for (const way of ['release', 'collect', 'bound', 'transfer', 'twice']) {
    assert.match(
      runFixture([way]),
      new RegExp(`${way}: intact, [1-9]\\d* filled by the library's thread`),
    );
  }
  for (const delay of ['0', '5', '30']) runFixture(['exit', delay]);
  assert.match(runFixture(['workers']), /12 workers terminated/);
  // A Buffer the module delivered is the module's in any thread it is moved
  // to: the receiver's pool takes it out of the script's hands and its
  // library thread fills it, though another isolate made it.
  assert.match(runFixture(['crossing']), /crossing: intact, [1-9]\d* taken there, [1-9]\d* here/);
});

// The library's thread fills a pool's Buffers only under the Node whose V8
// headers built the module; under any other (VLOX_TEST_NODE_ABI stands for
// its major version and module ABI) the script thread fills them. The script
// sees the same frames, bytes and transfers either way; only what a Buffer
// given back becomes differs (emptied, or refilled in place).
test('both roads of a pool: the same frames, bytes and transfers; memory moved is never written', () => {
  const run = (abi) => {
    const env = { ...process.env };
    delete env.VLOX_TEST_NODE_ABI;
    if (abi !== undefined) env.VLOX_TEST_NODE_ABI = abi;
    const r = spawnSync(process.execPath, [path.join(__dirname, 'fixtures', 'pool-roads.js')], {
      encoding: 'utf8',
      timeout: 60000,
      env,
    });
    assert.equal(r.status, 0, `${abi}: exited ${r.status} ${r.signal}\n${r.stderr}`);
    return JSON.parse(r.stdout);
  };
  const major = process.versions.node.split('.')[0];
  const here = run(undefined);
  assert.ok(here.figures.filled > 0, 'filled on the library thread under the Node of the build');
  assert.equal(here.seen.moved_kept, true, 'memory moved after its give-back is never written');
  assert.ok(here.road.emptied.every(Boolean), 'a Buffer given back leaves the script');
  assert.ok(
    here.road.came_in.every((j) => j === -1),
    'each payload in a Buffer of its own',
  );
  assert.deepEqual(run(`${major}:${process.versions.modules}`).figures, here.figures);
  for (const [what, abi] of Object.entries({
    'Node 18': '18:108',
    'a later Node': '22:127',
    "an embedder's Node of the same major": `${major}:999`,
    'numbers that do not read': 'node',
  })) {
    const there = run(abi);
    assert.deepEqual(there.seen, here.seen, what);
    // The script thread refills the same Buffers.
    assert.deepEqual(
      there.road,
      { came_in: [-1, 0, -1, -1, 3, 3], emptied: [false, false, false, false] },
      what,
    );
    assert.equal(there.figures.filled, 0, what);
    assert.ok(there.figures.copied > 0, what);
  }
});
