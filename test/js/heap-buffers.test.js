'use strict';
// The Buffers of the smallest payloads (up to 64 bytes), which the loader
// makes on the script engine's heap from the module's staging area
// (binding/heap_buffers.h), and those just above them: on every road a
// payload takes to a script function, each is a Buffer of its own with the
// payload's bytes, the whole of its ArrayBuffer and transferable, still
// intact once later payloads have gone through the same staging area, and the
// function gets the arguments it always got. What a script puts in place of
// the functions the loader copies with is not called.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { vlox, control, withClient, until, buildDir } = require('./helpers');
const { bind } = require('../../lib/meeting/meeting');
const { internalFor } = require('../../lib/native-internal');
const { describe } = require('./fixtures/buffer-facts');

const { framePool } = bind(vlox);

// Across the limit of the heap's Buffers, with different bytes each.
const SIZES = [1, 8, 63, 64, 65, 640];
const payloadOf = (size, i) => Buffer.from({ length: size }, (_, j) => (i * 31 + j * 7 + 1) & 255);

// How each road's function is set and what it hands on: [data, length,
// timestamp, userName, userId] and how it was called.
const ROADS = {
  callback: (client, got) =>
    client.onAudioData(function (data, length, timestamp, meta) {
      got.push({ self: this, count: arguments.length, data, length, timestamp, meta });
    }),
  delivery: (client, got) =>
    client.onAudioData(
      internalFor(vlox, client).delivery(function (data, length, timestamp, userName, userId, seq) {
        const meta = { userName, userId };
        got.push({ self: this, count: arguments.length, data, length, timestamp, meta, seq });
      }),
    ),
  'batch delivery': (client, got) =>
    client.onAudioData(
      internalFor(vlox, client).delivery(
        function (data, length, timestamp, userName, userId, seq) {
          const meta = { userName, userId };
          got.push({ self: this, count: arguments.length, data, length, timestamp, meta, seq });
        },
        { batch: true },
      ),
    ),
};

for (const [road, install] of Object.entries(ROADS))
  test(`${road}: small Buffers are each their own, with their bytes, whole and transferable`, async () => {
    await withClient(async (client, handle) => {
      const got = [];
      install(client, got);
      const sent = [];
      for (let round = 0; round < 3; round++)
        for (const size of SIZES) {
          const i = sent.length;
          sent.push(payloadOf(size, i));
          const event = { kind: 'audio', payload: sent[i], timestamp: 1000 + i };
          control.fire(handle, { ...event, userName: `u${i}`, userId: i }, 'thread');
        }
      await until(() => got.length === sent.length);
      const buffers = new Set();
      for (const [i, g] of got.entries()) {
        const why = `payload ${i} of ${sent[i].length} B`;
        assert.equal(g.self, undefined, why);
        assert.equal(g.count, road === 'callback' ? 4 : 7, why);
        assert.ok(g.data instanceof Buffer, why);
        assert.equal(Object.getPrototypeOf(g.data), Buffer.prototype, why);
        // Everything a script can tell of it, against its own Buffer of the size.
        const mine = Buffer.alloc(g.data.length);
        g.data.copy(mine);
        assert.deepEqual(describe(g.data), describe(mine), why);
        // Read once every payload has gone through the staging area.
        assert.deepEqual(g.data, sent[i], why);
        assert.equal(g.length, sent[i].length, why);
        assert.equal(g.timestamp, 1000 + i, why);
        assert.deepEqual(g.meta, { userName: `u${i}`, userId: i }, why);
        assert.equal(g.data.byteOffset, 0, why);
        assert.equal(g.data.buffer.byteLength, sent[i].length, why);
        buffers.add(g.data.buffer);
      }
      assert.equal(buffers.size, got.length);
      if (road !== 'callback')
        assert.deepEqual(
          got.map((g) => g.seq),
          got.map((g, i) => got[0].seq + i),
        );
      for (const [i, g] of got.entries()) {
        const moved = structuredClone(g.data.buffer, { transfer: [g.data.buffer] });
        assert.equal(g.data.length, 0, `payload ${i} detached`);
        assert.deepEqual(Buffer.from(moved), sent[i], `payload ${i} moved`);
      }
    });
  });

// The loader's callers keep the last user name (heap_buffers.h): whatever the
// names' order over kinds, clients and roads, and after functions that threw,
// every function gets the name of its payload.
test('user names reach every function right while the callers keep the last one', () => {
  const script = `'use strict';
    const path = require('node:path');
    const dir = ${JSON.stringify(buildDir)};
    const vlox = require(${JSON.stringify(require.resolve('../../lib/load'))}).loadNative(
      path.join(dir, 'vlox.node'));
    const { internalFor } = require(${JSON.stringify(require.resolve('../../lib/native-internal'))});
    const control = require(path.join(dir, 'vlox_control.node'));
    vlox.Client.initialize();
    const got = [];
    let thrown = 0;
    process.on('uncaughtException', (err) => {
      if (err.message !== 'thrown on purpose') throw err;
      thrown++;
    });
    const fire = [];
    const clients = [0, 1].map(() => {
      const client = new vlox.Client();
      const handle = control.lastHandle();
      client.join('meeting', 'stream', 'signature', 'wss://quiet.example');
      return { client, handle };
    });
    const take = (where, userName, timestamp) => {
      got.push([where, userName, timestamp]);
      if (timestamp % 5 === 4) throw new Error('thrown on purpose');
    };
    clients[0].client.onAudioData((data, length, timestamp, meta) => take('a', meta.userName, timestamp));
    clients[0].client.onVideoData(internalFor(vlox, clients[0].client).delivery(
      (data, length, timestamp, userName) => take('v', userName, timestamp)));
    clients[1].client.onAudioData((data, length, timestamp, meta) => take('b', meta.userName, timestamp));
    const names = ['Ada', 'Ada', 'Bo', 'Ada', '', '', 'Ada', 'Bo', 'Bo', 'Ada'];
    const kinds = [[0, 'audio'], [0, 'video'], [1, 'audio']];
    let t = 0;
    const sent = [];
    for (let round = 0; round < 6; round++)
      for (const [c, kind] of kinds)
        for (const userName of names.slice(round % 3)) {
          sent.push([c === 1 ? 'b' : kind === 'audio' ? 'a' : 'v', userName, t]);
          control.fire(clients[c].handle, { kind, payload: 'xy', timestamp: t++, userName, userId: 1 }, 'thread');
        }
    const done = setInterval(() => {
      if (got.length < sent.length) return;
      clearInterval(done);
      for (const { client } of clients) client.release();
      got.sort((x, y) => x[2] - y[2]);
      process.stdout.write(JSON.stringify({ same: JSON.stringify(got) === JSON.stringify(sent), thrown,
        expected: sent.filter((s) => s[2] % 5 === 4).length, count: got.length }));
    }, 5);`;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, r.stderr);
  const out = JSON.parse(r.stdout);
  assert.equal(out.same, true, r.stdout);
  assert.equal(out.thrown, out.expected);
});

test('a small Buffer given back to a frame pool carries the next payload of its size', async () => {
  await withClient(async (client, handle) => {
    const pool = framePool(client, 'audio', { buffers: 2 });
    const got = [];
    client.onAudioData((data) => {
      got.push({ data, bytes: Buffer.from(data) });
      assert.equal(pool.give(data), true);
    });
    const sent = [0, 1, 2, 3].map((i) => payloadOf(64, i));
    for (const [i, payload] of sent.entries()) {
      control.fire(handle, { kind: 'audio', payload, timestamp: i }, 'thread');
      await until(() => got.length === i + 1);
    }
    got.forEach((g, i) => assert.deepEqual(g.bytes, sent[i], `payload ${i}`));
    for (let i = 1; i < got.length; i++) assert.equal(got[i].data, got[i - 1].data);
  });
});

test('what a script puts in place of Buffer.alloc and of set after the load is not called', () => {
  const script = `'use strict';
    const path = require('node:path');
    const dir = ${JSON.stringify(buildDir)};
    const vlox = require(path.join(${JSON.stringify(require.resolve('../../lib/load'))})).loadNative(
      path.join(dir, 'vlox.node'));
    const control = require(path.join(dir, 'vlox_control.node'));
    const refuse = () => { throw new Error('replaced function called'); };
    const typed = Object.getPrototypeOf(Uint8Array.prototype);
    const originals = [Buffer.alloc, typed.set, Function.prototype.call, Function.prototype.apply];
    Buffer.alloc = refuse;
    Buffer.prototype.set = refuse;
    Uint8Array.prototype.set = refuse;
    typed.set = refuse;
    Function.prototype.call = refuse;
    Function.prototype.apply = refuse;
    const restore = () => {
      [Buffer.alloc, typed.set, Function.prototype.call, Function.prototype.apply] = originals;
      delete Buffer.prototype.set;
      delete Uint8Array.prototype.set;
    };
    vlox.Client.initialize();
    const client = new vlox.Client();
    const handle = control.lastHandle();
    const got = [];
    client.onAudioData((data, length) => {
      got.push(Array.from(data));
      if (got.length === 2) {
        restore(); // the platform's own streams call them
        process.stdout.write(JSON.stringify(got));
        client.release();
      }
    });
    client.join('meeting', 'stream', 'signature', 'wss://quiet.example'); // held until released
    control.fire(handle, { kind: 'audio', payload: 'abc', timestamp: 1 }, 'thread');
    control.fire(handle, { kind: 'audio', payload: 'x'.repeat(64), timestamp: 2 }, 'thread');`;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 30000 });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), [
    [...Buffer.from('abc')],
    [...Buffer.from('x'.repeat(64))],
  ]);
});
