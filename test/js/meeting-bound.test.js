'use strict';
// The bound holding with a slow consumer: a flood of video frames from the
// library's thread into a consumer that takes one frame per 5 ms, each run in
// a process of its own. The figures (RSS, dropped) go to the diagnostics.
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { control, joined, until } = require('./meeting-helpers');

beforeEach(() => control.reset());

const asan = Boolean(process.env.VLOX_UNDER_ASAN);
const COUNT = asan ? 400 : 1500;
const SIZE = 64 * 1024;
const MiB = 1024 * 1024;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function flood(perSecond, maxBytes, msPerFrame) {
  const r = spawnSync(
    process.execPath,
    [
      path.join(__dirname, 'fixtures', 'meeting-flood.js'),
      COUNT,
      SIZE,
      perSecond,
      maxBytes,
      msPerFrame,
    ],
    { encoding: 'utf8', timeout: 180000 },
  );
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout.trim().split('\n').at(-1));
}

// Paced, the script thread takes each item off the native queue at once. Flat
// out, items wait in the native queue (unbounded today) while the script
// thread works through them: the consumer's bound holds, RSS rises anyway.
const CASES = [
  ['bound 1 MiB, paced at 1000 frames/s', 1000, MiB, 5],
  ['bound 1 MiB, flat out', 0, MiB, 5],
  ['no bound, paced at 1000 frames/s (reference)', 1000, Infinity, -1],
];

for (const [label, perSecond, maxBytes, msPerFrame] of CASES) {
  test(`a slow video consumer: ${label}`, (t) => {
    const r = flood(perSecond, maxBytes, msPerFrame);
    t.diagnostic(
      `${label}: ${COUNT} frames of ${SIZE} B (${((COUNT * SIZE) / MiB).toFixed(1)} MiB): taken ${r.taken}, ` +
        `dropped ${r.dropped}, peak queued ${r.peakQueuedMiB} MiB, RSS ${r.rssBeforeMiB} MiB before, ${r.rssPeakMiB} MiB peak`,
    );
    assert.equal(r.frames, COUNT);
    assert.equal(r.taken + r.dropped, COUNT, 'every frame was taken or dropped');
    assert.equal(r.queued, 0);
    if (maxBytes === Infinity) {
      assert.deepEqual([r.taken, r.dropped], [COUNT, 0]);
    } else {
      assert.ok(r.peakQueuedMiB * MiB <= maxBytes, `peak queued ${r.peakQueuedMiB} MiB`);
      assert.ok(r.dropped > 0);
    }
  });
}

test('audio is not dropped by default: a consumer that falls behind still gets every frame', async (t) => {
  const { meeting, handle } = await joined({ audio: true });
  const count = asan ? 2000 : 10000;
  let taken = 0;
  let peakQueued = 0;
  let last = -1;
  let ordered = true;
  const consumer = (async () => {
    for await (const f of meeting.audio()) {
      taken++;
      if (f.timestamp <= last) ordered = false;
      last = f.timestamp;
      if (taken % 200 === 0) {
        peakQueued = Math.max(peakQueued, meeting.stats().audio.queuedBytes);
        await sleep(1);
      }
    }
  })();
  control.flood(handle, 'audio', count, 640);
  await until(() => meeting.stats().audio.frames === count, 120000);
  await meeting.leave();
  await consumer;
  const s = meeting.stats().audio;
  t.diagnostic(
    `audio: ${count} frames of 640 B, taken ${taken}, dropped ${s.dropped}, peak queued ${(peakQueued / MiB).toFixed(1)} MiB`,
  );
  assert.deepEqual([taken, s.dropped, ordered], [count, 0, true]);
});
