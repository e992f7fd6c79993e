'use strict';
// A turn of the event loop whose deliveries leave nothing waiting ends its
// share of time where the loop turns, seen by the module from the loop itself:
// no setImmediate (no Immediate resource, no call into script) per wake-up,
// and the items come in order. Items that wait still resume from a
// setImmediate (waiting-order.test.js, async-context.test.js). The handle that
// sees the turn end goes with its environment: workers that end by
// themselves, exit from a delivery or are terminated mid-stream. Each case in
// a process of its own (fixtures/turn-end.js).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const FIXTURE = path.join(__dirname, 'fixtures', 'turn-end.js');

function run(args) {
  const r = spawnSync(process.execPath, [FIXTURE, ...args], {
    encoding: 'utf8',
    timeout: 120000,
  });
  assert.equal(r.signal, null, `ended by ${r.signal}\n${r.stderr}`);
  assert.equal(r.status, 0, r.stderr);
  return r.stdout.trim().split('\n').at(-1);
}

// How a script has the module: [label, loader|bare, plain|bound].
const ROADS = [
  ['loaded through the loader', 'loader', 'plain'],
  ['loaded through the loader, with a native bound', 'loader', 'bound'],
  ['loaded bare (require of vlox.node)', 'bare', 'plain'],
];

const COUNT = 400; // 200 ms at 2,000 a second: many times a share's 10 ms
for (const [label, how, bound] of ROADS) {
  test(`a paced stream's turns end with no Immediate asked for: ${label}`, () => {
    const out = JSON.parse(run(['main', how, bound, String(COUNT)]));
    assert.deepEqual([out.received, out.reordered], [COUNT, 0]);
    // None, but where the script thread stalled for a whole share on a busy
    // machine: then the items behind it wait for a turn asked for from
    // script, once per stall. A setImmediate per wake-up would make close to
    // one per item, so a quarter of them still tells the two apart.
    assert.ok(out.immediates < COUNT / 4, `${out.immediates} Immediates`);
  });
}

// The last items of a burst that outlasted its shares are delivered from the
// turn asked for (an Immediate), after the loop has polled; the share they
// open ends before the loop waits for I/O again, not with the next wake-up
// however late: a frame after two seconds of silence opens a share of its own
// and is delivered where it arrives.
for (const [label, how, bound] of ROADS) {
  test(`a frame after a burst and a silence asks for no Immediate: ${label}`, () => {
    const out = JSON.parse(run(['after-burst', how, bound]));
    assert.deepEqual(out, { burst: 3000, lone: 0 });
  });
}

for (const how of ['end', 'exit', 'terminate']) {
  test(`workers that deliver go with their loop's turn watcher: ${how}`, () => {
    assert.equal(run(['workers', '12', how]), '12 workers ended');
  });
}
