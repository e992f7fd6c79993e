#!/usr/bin/env node
'use strict';
// The per-item figures alone, in one process, interleaved, for comparing two
// builds (VLOX_BUILD_DIR) side by side without the whole benchmark:
//   node bench/small.js [reps] [rows]     rows: 4, 8 or 48 (default)
// Row 4: the module's script CPU per 64 B item against the in-process floor
// (as in run.js) and its items/s against the replica's. Row 8: the meeting
// layer's `for await` against the raw callback at 64 B and 1,382,400 B
// (layer.js). Prints medians of the ratios taken within each repetition, at
// HD also the ratio at equal misses (atEqualMisses in stats.js), the HD
// payloads of each path that missed the Buffers made ahead, and the 1-minute
// load.
const os = require('node:os');
const { moduleClient, replicaPath, measure, replica } = require('./paths');
const { layerRun } = require('./layer');
const { makeMediaCaller } = require('../lib/load');
const { atEqualMisses, quantiles } = require('./stats');

const median = (values) => quantiles(values, [0.5])[0];

const reps = Math.max(1, Number(process.argv[2]) || 5);
const rows = process.argv[3] || '48';
const COUNT = 300000;

function floorCpu(count) {
  let n = 0;
  const cpu = replica.floorCpuNanos(
    makeMediaCaller(() => {
      n++;
    }),
    64,
    count,
  );
  if (n !== count) throw new Error('bench: the floor lost calls');
  return cpu / count;
}

async function main() {
  const module = moduleClient();
  const r = { module: [], floor: [], items: [], raw64: [], layer64: [], rawHD: [], layerHD: [] };
  const missed = { rawHD: [], layerHD: [] };
  const loads = [os.loadavg()[0]];
  for (let i = 0; i < reps; i++) {
    if (rows.includes('4')) {
      const m = await measure(module, { count: COUNT, size: 64 });
      const p = await measure(replicaPath, { count: COUNT, size: 64 });
      r.module.push(m.cpuNanos / COUNT);
      r.floor.push(floorCpu(COUNT));
      r.items.push(p.wallNanos / m.wallNanos);
    }
    if (rows.includes('8')) {
      for (const [size, count, raw, layer] of [
        [64, 200000, 'raw64', 'layer64'],
        [1382400, 200, 'rawHD', 'layerHD'],
      ]) {
        // Interleaved, the first of each pair alternating (as run.js does).
        const pair = [
          ['raw', raw],
          ['layer', layer],
        ];
        for (const [via, key] of i % 2 === 0 ? pair : pair.reverse()) {
          const run = await layerRun(via, count, size);
          r[key].push(run.cpuPerItem);
          if (missed[key]) missed[key].push(run.missed);
        }
      }
    }
    loads.push(os.loadavg()[0]);
  }
  const ratio = (a, b) => median(a.map((x, i) => x / b[i])).toFixed(2);
  const us = (a) => `${(median(a) / 1000).toFixed(2)} µs`;
  if (rows.includes('4'))
    console.log(
      `row 4: module ${us(r.module)}, floor ${us(r.floor)}: module/floor ${ratio(r.module, r.floor)}; ` +
        `module/replica items/s ${median(r.items).toFixed(2)}`,
    );
  if (rows.includes('8')) {
    const runs = (key) => r[key].map((cpuPerItem, i) => ({ cpuPerItem, missed: missed[key][i] }));
    const e = atEqualMisses(runs('layerHD'), runs('rawHD'));
    console.log(
      `row 8: 64 B layer ${us(r.layer64)}, raw ${us(r.raw64)}: ${ratio(r.layer64, r.raw64)}; ` +
        `1,382,400 B layer ${us(r.layerHD)}, raw ${us(r.rawHD)}: ${ratio(r.layerHD, r.rawHD)}, ` +
        `at equal misses ${e.ratio.toFixed(2)} (${(e.path / 1000).toFixed(1)} against ` +
        `${(e.reference / 1000).toFixed(1)} µs at ${e.missed.toFixed(0)} misses, ` +
        `${(e.perMiss / 1000).toFixed(2)} µs per miss); ` +
        `missed of 200 per run: layer ${missed.layerHD.join(' ')}, raw ${missed.rawHD.join(' ')}`,
    );
  }
  console.log(
    `${reps} repetitions; 1-minute load ${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)} ` +
      `on ${os.availableParallelism ? os.availableParallelism() : os.cpus().length} CPUs`,
  );
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(err);
    process.exit(1);
  },
);
