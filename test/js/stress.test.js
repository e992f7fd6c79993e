'use strict';
// Races and teardown at the script level, each in a child process whose exit
// code and signal are checked: many clients streaming from library threads
// while their callbacks are replaced and they are released and collected;
// 200 worker threads streaming and ending in eight different ways;
// process.exit() with thousands of items queued, reached in seven ways, each
// repeated. Under AddressSanitizer (VLOX_UNDER_ASAN) the counts are smaller.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const underAsan = Boolean(process.env.VLOX_UNDER_ASAN);
const cores = os.availableParallelism ? os.availableParallelism() : os.cpus().length;

function runFixture(name, args, nodeArgs = []) {
  const started = Date.now();
  const r = spawnSync(
    process.execPath,
    [...nodeArgs, path.join(__dirname, 'fixtures', name), ...args.map(String)],
    {
      encoding: 'utf8',
      timeout: 180000,
      maxBuffer: 64 * 1024 * 1024,
      env: process.env,
    },
  );
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  const tail = `${r.stdout.slice(-2000)}\n${r.stderr.slice(-6000)}`;
  assert.equal(
    r.signal,
    null,
    `${name} ${args.join(' ')} ended by ${r.signal} after ${seconds} s\n${tail}`,
  );
  assert.equal(
    r.status,
    0,
    `${name} ${args.join(' ')} exited ${r.status} after ${seconds} s\n${tail}`,
  );
  return { ...r, seconds };
}

test('clients stream while their callbacks are replaced, and are released and collected', (t) => {
  const [rounds, perRound, items] = underAsan ? [4, 30, 1500] : [4, 40, 2000];
  const r = runFixture('stress-clients.js', [rounds, perRound, items], ['--expose-gc']);
  assert.match(r.stdout, new RegExp(`^${rounds * perRound} clients in ${rounds} rounds`, 'm'));
  t.diagnostic(r.stdout.trim());
});

const workers = underAsan ? 100 : 200;
test(`${workers} workers stream and end: terminated, exiting, throwing, or by themselves`, (t) => {
  const parallel = Math.max(4, Math.min(32, 2 * cores));
  const r = runFixture('stress-workers.js', [workers, parallel, 10000], ['--expose-gc']);
  assert.match(r.stdout, new RegExp(`^${workers} workers ended`, 'm'));
  for (const line of r.stdout.trim().split('\n')) t.diagnostic(line);
});

test('process.exit() with thousands of items queued, reached in seven ways, repeated', (t) => {
  const ways = ['callback', 'poll', 'mixed', 'uninitialize', 'exit-handler', 'workers', 'getter'];
  const delays = underAsan ? [0, 5, 20] : [0, 3, 10, 30];
  for (const way of ways) {
    const seconds = delays.map((delay) => runFixture('stress-exit.js', [way, delay]).seconds);
    t.diagnostic(`${way}: ${seconds.join(' s, ')} s`);
  }
});
