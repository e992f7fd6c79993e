'use strict';
// The benchmark runs to its end with tiny runs and prints every target with a
// verdict. No figure is checked: speed is shown by npm run bench alone.
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const test = require('node:test');

const plainRunOnly = process.env.VLOX_UNDER_ASAN ? 'the plain run does this' : false;

test('npm run bench runs through in its quick form and ends with the targets', { skip: plainRunOnly }, () => {
  const r = spawnSync(process.execPath, [path.join(__dirname, '..', '..', 'bench', 'run.js')], {
    encoding: 'utf8', env: { ...process.env, VLOX_BENCH_QUICK: '1' }, timeout: 120000,
  });
  assert.equal(r.status, 0, r.stderr);
  const targets = r.stdout.slice(r.stdout.indexOf('\nTargets'));
  assert.notEqual(targets, '', 'no Targets table');
  const verdicts = targets.split('\n').filter((line) => / (holds|misses)$/.test(line));
  assert.equal(verdicts.length, 7, targets);
});
