#!/usr/bin/env node
'use strict';
// npm run bench: the delivery path from a library thread to a script function,
// measured against a bare replica of that path and against memcpy, the runs of
// the two paths interleaved in every repetition. Prints tables; never fails on
// a figure. VLOX_BENCH_REPS sets the number of repetitions (default 7).
const fs = require('node:fs');
const os = require('node:os');
const { moduleClient, replicaPath, measure, memcpyRate, clockCheck } = require('./paths');
const { handlerFigures, latencyFigures, print } = require('./report');
const { si, duration, sizeName } = require('./stats');

const reps = Math.max(1, Number(process.env.VLOX_BENCH_REPS) || 7);
const plan = {
  // Starting counts; scaled after the warm-up so one run takes ~0.4 s here.
  throughput: [
    { size: 64, count: 300000 },
    { size: 4096, count: 100000 },
    // Every queued item holds a full copy: at most 2000 MiB can pile up.
    { size: 1 << 20, count: 1000, max: 2000 },
  ],
  paced: { size: 64, perSecond: 10000, count: 20000 },
  secondsPerRun: 0.4,
};

function machine() {
  const cpu = (fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^model name\s*:\s*(.*)$/m) || [])[1];
  const cpus = os.availableParallelism ? os.availableParallelism() : os.cpus().length;
  return `${cpus} CPUs (nproc), ${cpu || 'unknown CPU'}, Node ${process.version}, ` +
    `load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`;
}

async function throughputRun(via, t) {
  const r = await measure(via, { count: t.count, size: t.size });
  const seconds = r.wallNanos / 1e9;
  return {
    itemsPerSec: t.count / seconds,
    bytesPerSec: (t.count * t.size) / seconds,
    cpuPerItem: r.cpuNanos / t.count,
    ...handlerFigures(r.handlerNanos),
  };
}

async function pacedRun(via, p) {
  const r = await measure(via, { count: p.count, size: p.size, perSecond: p.perSecond, latency: true });
  return { cpuPerItem: r.cpuNanos / p.count, ...latencyFigures(r.latencies), ...handlerFigures(r.handlerNanos) };
}

// One run of each path per size; the counts are then set from these rates.
async function warmUp(paths) {
  for (const t of plan.throughput) {
    let slowest = 0;
    for (const via of paths) {
      const r = await measure(via, { count: t.count, size: t.size });
      slowest = Math.max(slowest, r.wallNanos / 1e9);
    }
    const scaled = Math.round(t.count * Math.min(4, Math.max(0.25, plan.secondsPerRun / slowest)));
    t.count = Math.min(t.max || Infinity, scaled);
  }
  for (const via of paths) await measure(via, { ...plan.paced, count: plan.paced.count / 10, latency: true });
}

async function main() {
  const started = process.hrtime.bigint();
  console.log(`vlox delivery benchmark: ${reps} repetitions`);
  console.log(`machine: ${machine()}`);
  const clock = clockCheck();
  console.log(`clocks: CLOCK_MONOTONIC ${clock.ok ? 'lies between' : 'does NOT lie between'} two ` +
    `process.hrtime.bigint() readings (window ${duration(clock.windowNanos)})`);

  const paths = [moduleClient(), replicaPath];
  await warmUp(paths);
  const sizes = plan.throughput.map((t) => `${sizeName(t.size)} x ${si(t.count)}`).join(', ');
  const { size, count, perSecond } = plan.paced;
  console.log(`payloads per run: ${sizes}; paced ${sizeName(size)} x ${si(count)} at ${si(perSecond)}/s`);
  console.log('order: memcpy, then module and replica per size, then both paced; ' +
    'the path that runs first alternates');

  const results = { throughput: new Map(), paced: { module: [], replica: [] } };
  for (const t of plan.throughput)
    results.throughput.set(t.size, { count: t.count, module: [], replica: [], memcpy: [] });

  for (let rep = 0; rep < reps; rep++) {
    // The path that runs first changes with every repetition.
    const order = rep % 2 === 0 ? paths : [...paths].reverse();
    for (const t of plan.throughput) {
      const slot = results.throughput.get(t.size);
      slot.memcpy.push(memcpyRate(t.size, Math.max(64, Math.round(2e8 / t.size))));
      for (const via of order) slot[via.name].push(await throughputRun(via, t));
    }
    for (const via of order) results.paced[via.name].push(await pacedRun(via, plan.paced));
    process.stdout.write(`repetition ${rep + 1}/${reps} done\n`);
  }

  print(results, plan);
  console.log(`\nload average at the end ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}; ` +
    `benchmark took ${(Number(process.hrtime.bigint() - started) / 1e9).toFixed(1)} s`);
}

main().then(() => process.exit(0), (err) => {
  console.error(err);
  process.exit(1);
});
