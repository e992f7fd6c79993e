'use strict';
// A script that replaces what Buffers are made with (Buffer.alloc, a typed
// array's set, Buffer.from, Buffer[Symbol.species], the global Uint8Array),
// before the module is loaded or after (or deletes Buffer[Symbol.species]
// before): every payload still comes as a Buffer of its own with its bytes, on
// every road, under the Node of the build and as under another, and the
// process is given no warning, also where every deprecation is one
// (--pending-deprecation; fixtures/replaced-builtins.js).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const fixture = path.join(__dirname, 'fixtures', 'replaced-builtins.js');

for (const node of ['the build', 'another']) {
  for (const mode of ['alloc', 'set', 'species', 'after']) {
    test(`replaced ${mode === 'after' ? 'after the load' : `${mode} before the load`}, under ${node} Node`, () => {
      const env = { ...process.env };
      if (node === 'another') env.VLOX_TEST_NODE_ABI = '1:1';
      const r = spawnSync(process.execPath, ['--pending-deprecation', fixture, mode], {
        encoding: 'utf8',
        timeout: 60000,
        env,
      });
      assert.equal(r.status, 0, `exited ${r.status} ${r.signal}\n${r.stderr}`);
      assert.deepEqual(JSON.parse(r.stdout), {
        heap: true,
        pooled: true,
        adopted: true,
        warnings: 0,
      });
    });
  }
}
