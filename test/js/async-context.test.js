'use strict';
// A script function runs in the async context it was set in, on every road an
// item takes to it: the thread-safe function's own, and the scheduler's for
// items that waited (a step or turn another client's delivery asked for).
// AsyncLocalStorage sees the store of the run the callback was set in, and
// async_hooks one resource of the callback's type, triggered where it was set.
// Each case runs in a process of its own (fixtures/async-context.js).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const COUNT = 2000;
const CASES = [
  ['loaded through the loader', 'loader', 'plain'],
  ['loaded through the loader, with a native bound', 'loader', 'bound'],
  ['loaded bare (require of vlox.node)', 'bare', 'plain'],
];

for (const [label, how, bound] of CASES) {
  test(`each client's deliveries run in its own async context: ${label}`, () => {
    const r = spawnSync(
      process.execPath,
      [path.join(__dirname, 'fixtures', 'async-context.js'), how, bound, COUNT],
      { encoding: 'utf8', timeout: 120000 },
    );
    assert.equal(r.status, 0, r.stderr);
    const out = JSON.parse(r.stdout.trim().split('\n').at(-1));
    for (const name of ['A', 'B']) {
      // The items waited: they came over more than one turn of the loop.
      assert.ok(out[name].turns > 1, r.stdout);
      assert.deepEqual(
        { ...out[name], turns: undefined },
        {
          received: COUNT + 1,
          otherStore: 0,
          types: ['AudioDataCallback'],
          triggeredElsewhere: 0,
          resources: 1,
          turns: undefined,
        },
        `client ${name}: ${r.stdout}`,
      );
    }
  });
}

// The async context a channel makes for its waiting items lives as long as the
// channel can deliver: callbacks that throw, are replaced or released from
// waiting deliveries leave no async resource undestroyed, and the listener of
// an exception runs in the store of the callback that threw
// (fixtures/async-lifetimes.js).
for (const [label, how, bound] of CASES) {
  test(`waiting deliveries that throw, replace or release leave no async resource behind: ${label}`, () => {
    const ROUNDS = 4;
    const r = spawnSync(
      process.execPath,
      ['--expose-gc', path.join(__dirname, 'fixtures', 'async-lifetimes.js'), how, bound, ROUNDS],
      { encoding: 'utf8', timeout: 120000 },
    );
    assert.equal(r.status, 0, r.stderr);
    const out = JSON.parse(r.stdout.trim().split('\n').at(-1));
    // Per round, three callbacks set (one replaced), each a resource of its
    // thread-safe function and one of its async context; seven throws each.
    assert.deepEqual(out, {
      made: ROUNDS * 3 * 2,
      destroyed: ROUNDS * 3 * 2,
      uncaught: ROUNDS * 2 * 7,
      uncaughtElsewhere: 0,
      otherStore: 0,
      replaced: ROUNDS,
    });
  });
}
