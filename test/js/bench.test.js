'use strict';
// The benchmark runs to its end with tiny runs and prints every target with a
// verdict, or "not judged" on a busy machine. No figure is checked: speed is
// shown by npm run bench alone.
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const test = require('node:test');

const plainRunOnly = process.env.VLOX_UNDER_ASAN ? 'the plain run does this' : false;

test(
  'npm run bench runs through in its quick form and ends with the targets',
  { skip: plainRunOnly },
  () => {
    const r = spawnSync(process.execPath, [path.join(__dirname, '..', '..', 'bench', 'run.js')], {
      encoding: 'utf8',
      env: { ...process.env, VLOX_BENCH_QUICK: '1' },
      timeout: 120000,
    });
    assert.equal(r.status, 0, r.stderr);
    const targets = r.stdout.slice(r.stdout.indexOf('\nTargets'));
    assert.notEqual(targets, '', 'no Targets table');
    const rows = targets.split('\n').filter((line) => /^\d\. /.test(line));
    const verdicts = rows.filter((line) => / (holds|misses|not judged)$/.test(line));
    // Every target 1 to 8 has a row; only the default memory's two fault rows and the two rows
    // of the module without Buffers made ahead (targets 2 and 5) have no verdict.
    assert.deepEqual(
      [...new Set(rows.map((line) => line[0]))],
      ['1', '2', '3', '4', '5', '6', '7', '8'],
      targets,
    );
    assert.equal(rows.length - verdicts.length, 4, targets);
    assert.equal(verdicts.length, 23, targets);
  },
);
