#!/usr/bin/env node
'use strict';
// One path alone, for a profiler to watch:
//   node bench/profile.js [module|replica|oneCopy] [size] [count] [perSecond] [runs]
// e.g. perf record -g node --perf-basic-prof bench/profile.js module 64 300000
// or   valgrind --tool=callgrind --separate-threads=yes node bench/profile.js module 64 20000
// Prints the script thread's id (the process id) and, per run, the rate, the
// script-thread CPU per item and the library thread's p50/p99 per notification.
const { moduleClient, replicaPath, oneCopyPath, measure } = require('./paths');
const { quantiles, si, duration } = require('./stats');

const [via = 'module', size = '64', count = '300000', perSecond = '0', runs = '3'] =
  process.argv.slice(2);

async function main() {
  const path = { replica: replicaPath, oneCopy: oneCopyPath }[via] || moduleClient();
  console.log(
    `script thread ${process.pid}: ${path.name}, ${size} B x ${count}` +
      (Number(perSecond) > 0 ? ` at ${perSecond}/s` : ', flat out'),
  );
  for (let i = 0; i < Number(runs); i++) {
    const r = await measure(path, {
      count: Number(count),
      size: Number(size),
      perSecond: Number(perSecond),
    });
    const [p50, p99] = quantiles(r.handlerNanos, [0.5, 0.99]);
    console.log(
      `run ${i + 1}: ${si(Number(count) / (r.wallNanos / 1e9))} items/s, script CPU/item ` +
        `${duration(r.cpuNanos / Number(count))}, library thread p50 ${duration(p50)} p99 ${duration(p99)}`,
    );
  }
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(err);
    process.exit(1);
  },
);
