'use strict';
// The Buffers the module makes over memory of its own (small payloads from the
// process's block pool, adopted large payloads, a frame pool's memory given
// back) answer everything exactly as a script's own Buffer of the same bytes
// does, have their bytes, and transfer. Under the Node of the build, with its
// loader, they are made by Node's own Buffer constructor over the whole
// ArrayBuffer, as Buffer.from(arrayBuffer) makes them, so that no Buffer
// changes its prototype after it is made (also for a delivery function of the
// package's layers marked to make them itself); a constructor a script put in
// Buffer[Symbol.species] before the module was loaded is not taken for
// Node's, and one put there later is never called.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

function run(mode, abi) {
  const env = { ...process.env };
  delete env.VLOX_TEST_NODE_ABI;
  if (abi !== undefined) env.VLOX_TEST_NODE_ABI = abi;
  const r = spawnSync(
    process.execPath,
    [path.join(__dirname, 'fixtures', 'buffer-roads.js'), mode],
    { encoding: 'utf8', timeout: 60000, env },
  );
  assert.equal(r.status, 0, `${mode} ${abi}: exited ${r.status} ${r.signal}\n${r.stderr}`);
  return JSON.parse(r.stdout);
}

test("every road's Buffers are plain; under the Node of the build Node's script makes them", () => {
  // The first frame of the pool comes the plain way, before any give-back; a
  // delivery function not marked to make them gets Buffers made natively.
  const natively = {
    small: 0,
    adopted: 0,
    pool: 0,
    'delivery small': 0,
    'delivery adopted': 0,
    'whole small': 0,
    'whole adopted': 0,
  };
  const byScript = { ...natively, small: 5, adopted: 5, pool: 4 };
  byScript['whole small'] = 5;
  byScript['whole adopted'] = 5;
  for (const [mode, abi, script] of [
    ['plain', undefined, byScript],
    ['after', undefined, byScript],
    ['before', undefined, natively],
    ['plain', '18:108', natively],
  ]) {
    const r = run(mode, abi);
    for (const road of Object.keys(natively)) {
      const why = `${mode}, ${abi || 'this Node'}: ${road}`;
      const { script: made, ...seen } = r[road];
      assert.deepEqual(seen, { count: 5, plain: true, own: true, transferable: true }, why);
      assert.equal(made, script[road], why);
    }
  }
});
