'use strict';
// Items that wait for the script thread (a turn's share of time is spent, or
// the kind has a native bound) are delivered one at a time, each after what the
// script function before it left to run: its microtasks and promise reactions.
// Through the loader the module delivers them from a script loop, loaded bare
// from microtasks it queues itself; both keep this order. Each case runs in a
// process of its own (fixtures/waiting-order.js); one script function throws,
// and the items after it still come. One turn of the loop delivers many of the
// waiting items: each delivery goes on to the next while the share lasts.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const COUNT = 20000;
const CASES = [
  ['loaded through the loader', 'loader', 'plain'],
  ['loaded through the loader, with a native bound', 'loader', 'bound'],
  ['loaded bare (require of vlox.node)', 'bare', 'plain'],
];

for (const [label, how, bound] of CASES) {
  test(`waiting items come one at a time, after what each left to run: ${label}`, () => {
    const r = spawnSync(
      process.execPath,
      [path.join(__dirname, 'fixtures', 'waiting-order.js'), how, bound, COUNT],
      { encoding: 'utf8', timeout: 120000 },
    );
    assert.equal(r.status, 0, r.stderr);
    const out = JSON.parse(r.stdout.trim().split('\n').at(-1));
    assert.deepEqual(
      { ...out, turns: undefined, mostInOneTurn: undefined },
      {
        received: COUNT,
        logged: COUNT * 3,
        disordered: 0,
        reordered: 0,
        uncaught: 1,
        turns: undefined,
        mostInOneTurn: undefined,
      },
    );
    // The first script function outlasts the share: the rest waited for turns.
    assert.ok(out.turns > 0, r.stdout);
    // Within a turn's share one item's delivery asks for the next: a turn
    // delivers many of them, not one each.
    assert.ok(out.mostInOneTurn > 10, r.stdout);
  });
}

// Without a listener, the exception ends the process as any uncaught one does.
for (const [label, how, bound] of CASES) {
  test(`a waiting item's throwing script function ends the process: ${label}`, () => {
    const r = spawnSync(
      process.execPath,
      [path.join(__dirname, 'fixtures', 'waiting-order.js'), how, bound, 2000, 'unhandled'],
      { encoding: 'utf8', timeout: 120000 },
    );
    assert.equal(r.status, 1, r.stderr);
    assert.match(r.stderr, /Error: thrown by a script function/);
    assert.equal(r.stdout, '');
  });
}
