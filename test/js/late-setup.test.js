'use strict';
// A module loaded without its loader that the loader sets up later: another
// part of the program loads the same file through the package (the same
// exports), after a raw callback was given. That callback's caller was made
// natively; every payload from then on, on each road (the engine's heap, the
// block pool, adopted memory), still reaches it as a plain Buffer of its own
// with its bytes, the whole of its ArrayBuffer.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { buildDir } = require('./helpers');

const SIZES = [1, 8, 64, 65, 640, 70000, 1382400];

test('a raw callback given before a late setup gets every payload as a Buffer', () => {
  const script = `'use strict';
    const path = require('node:path');
    const dir = ${JSON.stringify(buildDir)};
    const raw = require(path.join(dir, 'vlox.node'));
    const control = require(path.join(dir, 'vlox_control.node'));
    raw.Client.initialize();
    const client = new raw.Client();
    const handle = control.lastHandle();
    const sizes = ${JSON.stringify(SIZES)};
    const got = [];
    client.onAudioData((data, length, timestamp, meta) => {
      got.push({
        buffer: Buffer.isBuffer(data),
        proto: Object.getPrototypeOf(data || {}) === Buffer.prototype,
        whole: !!data && data.byteOffset === 0 && data.buffer.byteLength === length,
        bytes: !!data && data.length === length && data.every((b) => b === (timestamp & 255)),
        length, timestamp, meta,
      });
      if (got.length === sizes.length) {
        process.stdout.write(JSON.stringify(got));
        client.release();
      }
    });
    client.join('meeting', 'stream', 'signature', 'wss://quiet.example'); // held until released
    // The same file through the package's loader: it sets the module up.
    require(${JSON.stringify(require.resolve('../../lib/load'))}).loadNative(path.join(dir, 'vlox.node'));
    for (const [i, size] of sizes.entries())
      control.fire(handle, { kind: 'audio', payload: Buffer.alloc(size, i + 1), timestamp: i + 1,
        userName: 'Ada', userId: 9 }, 'thread');`;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 30000 });
  assert.equal(r.status, 0, r.stderr);
  const meta = { userName: 'Ada', userId: 9 };
  assert.deepEqual(
    JSON.parse(r.stdout),
    SIZES.map((length, i) => ({
      buffer: true,
      proto: true,
      whole: true,
      bytes: true,
      length,
      timestamp: i + 1,
      meta,
    })),
  );
});
