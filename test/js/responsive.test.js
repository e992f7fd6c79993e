'use strict';
// The event loop stays responsive under a consumer slower than its stream,
// whose work runs in microtasks: a `for await` body, a stream's reader, an
// async callback. Each case starts with a backlog of 600 audio frames of 2.5 ms
// of work each and runs in a process of its own (fixtures/starved-timer.js); it
// asserts that a timer ran while the backlog was being worked off and that no
// frame was lost or reordered. The timer's largest gap goes to the diagnostics.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const SECONDS = 1.2; // of frames at 500 frames/s
const WORK_MS = 2.5;

// [label, mode, ms the consumer starts late]: late, the backlog has moved from
// the native queue to the consumer's own before it reads.
const CASES = [
  ['an async callback (onAudioData(async () => { await null; ... }))', 'async', 0],
  ['for await over meeting.audio(), backlog in the native queue', 'iterator', 0],
  ["for await over meeting.audio(), backlog in the consumer's queue", 'iterator', 200],
  ['for await over meeting.audioStream()', 'stream', 0],
  ["'data' events of meeting.audioStream(), backlog in the consumer's queue", 'data', 200],
];

for (const [label, mode, late] of CASES) {
  test(`a timer runs while ${label} works off a backlog`, (t) => {
    const r = spawnSync(
      process.execPath,
      [path.join(__dirname, 'fixtures', 'starved-timer.js'), mode, SECONDS, 0, WORK_MS, late],
      { encoding: 'utf8', timeout: 120000 },
    );
    assert.equal(r.status, 0, r.stderr);
    const out = JSON.parse(r.stdout.trim().split('\n').at(-1));
    t.diagnostic(
      `${label}: ${out.received} frames, ${WORK_MS} ms each: the 10 ms timer ran ${out.timer_runs} times, ` +
        `largest gap ${out.largest_timer_gap_ms} ms`,
    );
    assert.equal(out.received, out.expected);
    assert.equal(out.disordered, 0);
    assert.ok(
      out.timer_ran_while_consuming,
      `the timer did not run between the first frame and the last: ${r.stdout}`,
    );
  });
}
