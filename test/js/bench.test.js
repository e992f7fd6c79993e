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
    // Every target 1 to 8 has a row; only the default memory's two fault rows, the two rows
    // of the module without Buffers made ahead (targets 2 and 5) and the two of the pool
    // filled on the script thread (targets 2 and 3) have no verdict.
    assert.deepEqual(
      [...new Set(rows.map((line) => line[0]))],
      ['1', '2', '3', '4', '5', '6', '7', '8'],
      targets,
    );
    assert.equal(rows.length - verdicts.length, 6, targets);
    assert.equal(verdicts.length, 23, targets);
  },
);

test('figures made as differences keep their sign; a negative video share reads as noise', () => {
  const { duration } = require('../../bench/stats');
  const { shareText } = require('../../bench/report');
  assert.deepEqual([-21000, -5, -2e6, 21000].map(duration), [
    '-21.0 µs',
    '-5.00 ns',
    '-2.00 ms',
    '21.0 µs',
  ]);
  assert.equal(
    shareText({ videoShare: -21000, videoShareNoise: 30000, warmCopy: 60000 }),
    '-21.0 µs ± 30.0 µs = -0.35x a warm copy (60.0 µs), below the audio alone: within its noise',
  );
  assert.equal(
    shareText({ videoShare: 30000, videoShareNoise: 2000, warmCopy: 60000 }),
    '30.0 µs ± 2.00 µs = 0.50x a warm copy (60.0 µs)',
  );
});

// The HD layer target judges the layer's script CPU against the raw
// callback's. A layer that misses the Buffers made ahead more often, and
// costs more for it, costs more: the ratio at equal misses, which takes the
// misses out, is shown but cannot carry the verdict alone.
test('the HD layer target holds only when the paired ratio and the one at equal misses do', () => {
  const { layerLargeRow } = require('../../bench/report');
  const runs = (points) =>
    points.map(([missed, us]) => ({ missed, filled: 200 - missed, cpuPerItem: us * 1000 }));
  const raw = runs([
    [20, 60],
    [30, 65],
    [40, 70],
  ]);
  for (const [what, layer, text, holds] of [
    [
      'more misses, more CPU',
      runs([
        [80, 90],
        [90, 95],
        [100, 100],
      ]),
      '1.46x (at equal misses 1.00x)',
      false,
    ],
    [
      'the same misses, the same CPU',
      runs([
        [20, 62],
        [30, 66],
        [40, 71],
      ]),
      '1.02x (at equal misses 1.02x)',
      true,
    ],
  ]) {
    const [, shown, , verdict] = layerLargeRow({ raw, layer }, '1,382,400 B');
    assert.equal(shown, text, what);
    assert.equal(verdict, holds, what);
  }
  const noStock = (r) => r.map((x) => ({ ...x, missed: 0, filled: 0 }));
  assert.deepEqual(layerLargeRow({ raw: noStock(raw), layer: noStock(raw) }, 'x').slice(1), [
    '1.00x',
    '<= 1.10x',
    true,
  ]);
});
test(
  'a sender that sends a payload a little ahead of its due time is not late',
  { skip: plainRunOnly },
  async () => {
    const { buildDir, withClient } = require('./helpers');
    const replica = require(path.join(buildDir, 'vlox_bench_replica.node'));
    await withClient(async (client, handle) => {
      client.onAudioData(() => {});
      // One payload due 19 µs after the start: the sender does not sleep for
      // so little, and sends it at once.
      const streams = [{ handle, userName: 'p', userId: 1, offsetNanos: 19000 }];
      assert.equal(replica.startLoad('audio', streams, 64, 1e6, 1), true);
      const { late } = replica.waitLoads();
      assert.ok(late[0] >= 0 && late[0] < 1e9, `late by ${late[0]} ns`);
    });
  },
);
