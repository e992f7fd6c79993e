'use strict';
// The seeded random runs of fuzz/run.js (the Client's methods) and
// fuzz/options.js (the meeting layer's options) in child processes under
// --expose-gc. The seed is VLOX_FUZZ_SEED, or new on every run, and printed
// either way so that a failing run can be repeated; VLOX_FUZZ_ITERATIONS raises
// the number of steps.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const underAsan = Boolean(process.env.VLOX_UNDER_ASAN);
const iterations = Number(process.env.VLOX_FUZZ_ITERATIONS || (underAsan ? 30000 : 90000));
const seed =
  process.env.VLOX_FUZZ_SEED !== undefined
    ? Number(process.env.VLOX_FUZZ_SEED) >>> 0
    : (Date.now() ^ (process.pid << 16)) >>> 0;

// The only lines the module may write: its warnings for refused configurations.
const configWarning = new RegExp(
  '^Warning: Failed to update media configuration: configure( with null params)? ' +
    'failed: (Operation failed|Operation timed out|Resource does not exist|Wrong type|Invalid status|' +
    'Invalid arguments|Unknown error)$',
);
// Written by the core when the library refuses the subscriptions that waited
// for the join confirmation; see the test below.
const flushWarning = 'Warning: Failed to subscribe pending events: subscribe_event failed';

function runNode(args, timeout) {
  return spawnSync(process.execPath, ['--expose-gc', ...args], {
    encoding: 'utf8',
    timeout,
    maxBuffer: 64 * 1024 * 1024,
    env: process.env,
  });
}

test(`seeded random run: seed ${seed}, ${iterations} steps`, (t) => {
  const started = Date.now();
  const r = runNode(
    [path.join(__dirname, 'fuzz', 'run.js'), String(seed), String(iterations)],
    600000,
  );
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  t.diagnostic(
    `seed ${seed}, ${iterations} steps, ${seconds} s (repeat with VLOX_FUZZ_SEED=${seed})`,
  );
  for (const line of r.stdout
    .split('\n')
    .filter((l) => /^(flood items|config faults|hostile|counts)/.test(l))) {
    t.diagnostic(line);
  }
  const tail = `seed ${seed}\n${r.stdout.slice(-2000)}\n${r.stderr
    .split('\n')
    .filter((l) => !l.startsWith('Warning: '))
    .join('\n')
    .slice(-4000)}`;
  assert.equal(r.signal, null, `ended by ${r.signal}\n${tail}`);
  assert.equal(r.status, 0, `exited ${r.status}\n${tail}`);
  assert.match(r.stdout, /fuzz done/);
  const lines = r.stderr.split('\n').filter((l) => l !== '' && l !== flushWarning);
  const stray = lines.filter((l) => !configWarning.test(l));
  assert.deepEqual(stray, [], 'only warnings for refused configurations on standard error');
  const faults = Number(/config faults: (\d+)/.exec(r.stdout)[1]);
  assert.equal(lines.length, faults, 'one warning per refused configuration');
});

test(`seeded random run over the meeting options: seed ${seed}`, (t) => {
  const joins = underAsan ? 3000 : 10000;
  const r = runNode(
    [path.join(__dirname, 'fuzz', 'options.js'), String(seed), String(joins)],
    600000,
  );
  for (const line of r.stdout.split('\n').filter((l) => l.startsWith('options:')))
    t.diagnostic(line);
  const tail = `seed ${seed} (repeat with VLOX_FUZZ_SEED=${seed})\n${r.stdout.slice(-4000)}\n${r.stderr.slice(-4000)}`;
  assert.equal(r.signal, null, `ended by ${r.signal}\n${tail}`);
  assert.equal(r.status, 0, `exited ${r.status}\n${tail}`);
  assert.match(r.stdout, /options fuzz done/, tail);
  assert.equal(r.stderr, '', 'nothing on standard error');
});

test('a refused flush of waiting subscriptions throws nowhere and warns once', () => {
  const script = `
    const { vlox, control } = require(${JSON.stringify(path.join(__dirname, 'helpers.js'))});
    vlox.Client.initialize();
    const client = new vlox.Client();
    const handle = control.lastHandle();
    client.join('u', 's', 'x', 'wss://quiet.example');
    client.subscribeEvent([5, 6]);
    control.inject('vlox_subscribe_event', 4);
    control.fire(handle, { kind: 'joinConfirm', code: 0 }, 'thread');
    const [flush] = control.calls('vlox_subscribe_event');
    if (flush.result !== 4 || flush.events.join() !== '5,6') process.exit(3);
    client.release();
  `;
  const r = runNode(['-e', script], 60000);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stderr, 'Warning: Failed to subscribe pending events: subscribe_event failed\n');
});
