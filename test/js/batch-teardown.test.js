'use strict';
// Teardown in the middle of a run of a batch delivery function, each case in a
// child process whose exit code and signal are checked (fixtures/
// batch-teardown.js): workers terminated within runs, and a client released
// and collected within one.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

function runFixture(args, nodeArgs = []) {
  const r = spawnSync(
    process.execPath,
    [...nodeArgs, path.join(__dirname, 'fixtures', 'batch-teardown.js'), ...args],
    { encoding: 'utf8', timeout: 120000, env: process.env },
  );
  assert.equal(r.signal, null, `ended by ${r.signal}\n${r.stderr}`);
  assert.equal(r.status, 0, `exited ${r.status}\n${r.stderr}`);
  return r;
}

test('workers terminated within runs: directly, after a release within the run, under the layer', () => {
  const r = runFixture(['workers', '30', '6']);
  assert.match(r.stdout, /30 workers terminated within runs/);
});

test('a client released within a run and collected while runs go on', () => {
  const r = runFixture(['gc']);
  assert.match(r.stdout, /released and collected.*: all 50000 delivered/);
});
