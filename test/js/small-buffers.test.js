'use strict';
// The Buffers of small payloads (those copied on the script thread from the
// channel's slots, whose memory may come from a pool of the process's and go
// back to it once the Buffer is gone): each one the whole of its own memory and
// transferable, and what the script keeps or moves to a worker, or got from a
// worker that has ended, is never written again while later floods reuse the
// memory of the Buffers that died.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');
const { control, gc, withClient, until } = require('./helpers');

// Every payload size class of the slots, and sizes between.
const SIZES = [1, 63, 64, 65, 200, 640, 1000, 2048];

function assertOwnAndWhole(data, size, why) {
  assert.equal(data.length, size, why);
  assert.equal(data.byteOffset, 0, why);
  assert.equal(data.buffer.byteLength, size, why);
}

test('kept and transferred small Buffers stay intact while floods reuse the memory of the dead', async () => {
  await withClient(async (client, handle) => {
    const kept = []; // [Buffer, copy of its bytes at delivery]
    let n = 0;
    let size = 0;
    client.onAudioData((data, length) => {
      assertOwnAndWhole(data, length, `payload ${n}`);
      if (n % 97 === 0) kept.push([data, Buffer.from(data)]);
      if (n % 97 === 48) {
        // Moved: the source is detached, and the bytes arrive whole.
        const copy = Buffer.from(data);
        const moved = structuredClone(data.buffer, { transfer: [data.buffer] });
        assert.equal(data.buffer.byteLength, 0);
        kept.push([Buffer.from(moved), copy]);
      }
      n++;
    });
    let expected = 0;
    for (let round = 0; round < 3; round++)
      for (size of SIZES) {
        control.flood(handle, 'audio', 3000, size);
        expected += 3000;
        await until(() => n === expected, 60000);
        control.waitFloods();
        gc(); // the Buffers not kept die, and their memory is reused by the next flood
      }
    for (const [i, [data, copy]] of kept.entries()) assert.deepEqual(data, copy, `kept ${i}`);
  });
});

test('small Buffers moved out of a worker outlive it, and its memory is not reused under them', async () => {
  const moved = [];
  const worker = new Worker(path.join(__dirname, 'fixtures', 'small-buffers-worker.js'), {
    workerData: { count: 4000, size: 64 },
  });
  await new Promise((resolve, reject) => {
    worker.on('message', (m) => {
      if (m === 'done') resolve();
      else moved.push(m);
    });
    worker.once('error', reject);
  });
  await worker.terminate(); // its environment goes, with the Buffers it held
  gc();
  assert.equal(moved.length, 400);
  // Floods in this environment take memory the worker's Buffers gave back.
  await withClient(async (client, handle) => {
    let n = 0;
    client.onAudioData(() => {
      n++;
    });
    for (let i = 0; i < 3; i++) {
      control.flood(handle, 'audio', 4000, 64);
      await until(() => n === 4000 * (i + 1), 60000);
      control.waitFloods();
      gc();
    }
  });
  for (const [i, { data, copy }] of moved.entries()) {
    assert.equal(data.length, 64);
    // Structured clone makes Uint8Arrays of them: compared as bytes.
    assert.deepEqual(Buffer.from(data), Buffer.from(copy), `moved ${i}`);
  }
});

test('small Buffers from a worker outlive the only environment that loaded the module', () => {
  const r = spawnSync(
    process.execPath,
    [path.join(__dirname, 'fixtures', 'small-buffers-main.js')],
    {
      encoding: 'utf8',
      timeout: 60000,
    },
  );
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout.trim(), 'ok');
});
