'use strict';
// The fixtures' shared preamble (fixtures/common.js) loads an addon only where
// a fixture reads it: requiring it loads none (fixtures that install
// async_hooks do so before the module is loaded), and a fixture that reads
// only the module, as the workers of construct-terminate.js do, has the
// module alone. Each case in a process of its own.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const COMMON = path.join(__dirname, 'fixtures', 'common.js');

// The addons loaded once `body` has run after the preamble's require.
function addonsAfter(body) {
  const script = `
    const { load } = require(${JSON.stringify(COMMON)});
    ${body};
    const loaded = Object.keys(require.cache).filter((k) => k.endsWith('.node'));
    console.log(JSON.stringify(loaded.map((k) => require('node:path').basename(k)).sort()));`;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 60000 });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout.trim().split('\n').at(-1));
}

const CASES = [
  ['required only', '', []],
  ['the module read', 'const { vlox } = load()', ['vlox.node']],
  ['the module read, bare', "const { vlox } = load('bare')", ['vlox.node']],
  ['the control addon read', 'const { control } = load()', ['vlox.node', 'vlox_control.node']],
  [
    'a client joined',
    'const { vlox, joined } = load(); vlox.Client.initialize(); joined().client.release()',
    ['vlox.node', 'vlox_control.node'],
  ],
];

for (const [label, body, addons] of CASES) {
  test(`the fixtures' preamble loads only the addons read: ${label}`, () => {
    assert.deepEqual(addonsAfter(body), addons);
  });
}
