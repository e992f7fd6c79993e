'use strict';
// Whole-process behaviour at teardown, each case in a child process whose exit
// code and signal are checked: collection of clients while a library thread
// delivers, process.exit() with items queued, workers terminated mid-stream or
// inside a constructor.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

function runFixture(name, args = [], nodeArgs = []) {
  const r = spawnSync(
    process.execPath,
    [...nodeArgs, path.join(__dirname, 'fixtures', name), ...args],
    {
      encoding: 'utf8',
      timeout: 120000,
      env: process.env,
    },
  );
  assert.equal(r.signal, null, `${name} ended by ${r.signal}\n${r.stderr}`);
  assert.equal(r.status, 0, `${name} exited ${r.status}\n${r.stderr}`);
  return r;
}

test('clients collected while a library thread delivers; the process then ends by itself', () => {
  const r = runFixture('teardown-gc.js', [], ['--expose-gc']);
  assert.match(r.stdout, /collected, some items delivered/);
});

test('process.exit() with thousands of items queued, repeated', () => {
  for (const delay of [0, 5, 20, 50, 100]) runFixture('teardown-exit.js', [String(delay)]);
});

test('workers streaming and terminated mid-stream', () => {
  const r = runFixture('teardown-worker.js', ['40', '8']);
  assert.match(r.stdout, /40 workers terminated/);
});

test('workers stopped while they construct clients: by terminate(), or by process.exit()', () => {
  const r = runFixture('construct-terminate.js', ['40', '8']);
  assert.match(r.stdout, /40 workers stopped/);
  runFixture('construct-terminate.js', ['16', '8', 'exit']);
});
