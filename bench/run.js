#!/usr/bin/env node
'use strict';
// npm run bench: the delivery path from a library thread to a script function,
// measured against fair references in the same run (a bare replica of that
// path, a one-copy ideal, a copy into memory not in cache), the runs of the
// paths interleaved in every repetition; then a full meeting's load and a
// scale run of many meetings, each in a process of its own. Prints tables and
// the targets; never fails on a figure. VLOX_BENCH_REPS sets the number of
// repetitions (default 5); VLOX_BENCH_QUICK=1 makes every run tiny (a smoke run).
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { moduleClient, replicaPath, oneCopyPath, measure, coldCopyRate, clockCheck } = require('./paths');
const { handlerFigures, latencyFigures, print } = require('./report');
const { si, duration, sizeName } = require('./stats');

const quick = process.env.VLOX_BENCH_QUICK === '1';
const reps = Math.max(1, Number(process.env.VLOX_BENCH_REPS) || (quick ? 1 : 5));
const plan = {
  // Starting counts; scaled after the warm-up so one run takes ~0.4 s here.
  throughput: [
    { size: 64, count: quick ? 2000 : 300000 },
    { size: 4096, count: quick ? 1000 : 100000 },
    // Every queued item holds a full copy: at most 2000 MiB can pile up.
    { size: 1 << 20, count: quick ? 20 : 1000, max: 2000 },
  ],
  paced: { size: 64, perSecond: 10000, count: quick ? 2000 : 20000 },
  secondsPerRun: quick ? 0.02 : 0.4,
  // Each meeting run is a process of its own; how much a video frame's memory
  // faults differs between processes, so there are three.
  meetingRuns: quick ? 1 : 3,
  meetingSeconds: quick ? 0.3 : 8,
  scale: quick ? [1, 10] : [1, 10, 100, 500],
  scaleSeconds: quick ? 0.3 : 4,
};

function machine() {
  const cpu = (fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^model name\s*:\s*(.*)$/m) || [])[1];
  const cpus = os.availableParallelism ? os.availableParallelism() : os.cpus().length;
  return `${cpus} CPUs (nproc), ${cpu || 'unknown CPU'}, Node ${process.version}, ` +
    `load average ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}`;
}

async function throughputRun(via, t) {
  const r = await measure(via, { count: t.count, size: t.size, probe: true });
  const seconds = r.wallNanos / 1e9;
  return {
    itemsPerSec: t.count / seconds,
    bytesPerSec: (t.count * t.size) / seconds,
    cpuPerItem: r.cpuNanos / t.count,
    transfer: r.transfer,
    ...handlerFigures(r.handlerNanos),
  };
}

async function pacedRun(via, p) {
  const r = await measure(via, { count: p.count, size: p.size, perSecond: p.perSecond, latency: true });
  return { cpuPerItem: r.cpuNanos / p.count, ...latencyFigures(r.latencies), ...handlerFigures(r.handlerNanos) };
}

// One run of each path per size; the counts are then set from these rates.
async function warmUp(paths, pacedPaths) {
  for (const t of plan.throughput) {
    let slowest = 0;
    for (const via of paths) {
      const r = await measure(via, { count: t.count, size: t.size });
      slowest = Math.max(slowest, r.wallNanos / 1e9);
    }
    const scaled = Math.round(t.count * Math.min(4, Math.max(0.25, plan.secondsPerRun / slowest)));
    t.count = Math.min(t.max || Infinity, scaled);
  }
  for (const via of pacedPaths) await measure(via, { ...plan.paced, count: plan.paced.count / 10, latency: true });
}

// The C allocator's settings of the tuned meeting run: blocks up to 16 MiB come
// from the heap (not a mapping of their own each), and free memory at the heap's
// top is given back to the system only beyond 256 MiB. Without them it gives a
// video frame's memory back after a collection has freed many frames at once,
// and the next frames fault it in again.
const tunedAllocator = 'glibc.malloc.mmap_threshold=16777216:glibc.malloc.trim_threshold=268435456';

// A meeting run in a process of its own: its page faults and memory are its own.
function meetingRun(args, env = {}) {
  const out = execFileSync(process.execPath, [path.join(__dirname, 'meeting.js'), ...args.map(String)],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
  return JSON.parse(out.trim().split('\n').pop());
}

// Rotates the order of the paths from one repetition to the next.
function rotated(list, by) {
  return list.map((_, i) => list[(i + by) % list.length]);
}

async function main() {
  const started = process.hrtime.bigint();
  console.log(`vlox delivery benchmark: ${reps} repetitions${quick ? ' (quick: tiny runs, figures meaningless)' : ''}`);
  console.log(`machine: ${machine()}`);
  const clock = clockCheck();
  console.log(`clocks: CLOCK_MONOTONIC ${clock.ok ? 'lies between' : 'does NOT lie between'} two ` +
    `process.hrtime.bigint() readings (window ${duration(clock.windowNanos)})`);

  const paths = [moduleClient(), replicaPath, oneCopyPath];
  const pacedPaths = paths.slice(0, 2);
  await warmUp(paths, pacedPaths);
  const sizes = plan.throughput.map((t) => `${sizeName(t.size)} x ${si(t.count)}`).join(', ');
  const { size, count, perSecond } = plan.paced;
  console.log(`payloads per run: ${sizes}; paced ${sizeName(size)} x ${si(count)} at ${si(perSecond)}/s`);
  console.log('order: cold copy, then module, replica and oneCopy per size, then module and replica paced; ' +
    'the order of the paths rotates');

  const results = { throughput: new Map(), paced: { module: [], replica: [] } };
  for (const t of plan.throughput)
    results.throughput.set(t.size, { count: t.count, module: [], replica: [], oneCopy: [], cold: [] });

  for (let rep = 0; rep < reps; rep++) {
    for (const t of plan.throughput) {
      const slot = results.throughput.get(t.size);
      slot.cold.push(coldCopyRate(t.size, Math.max(64, Math.round((quick ? 2e6 : 2e8) / t.size))));
      for (const via of rotated(paths, rep)) slot[via.name].push(await throughputRun(via, t));
    }
    for (const via of rotated(pacedPaths, rep)) results.paced[via.name].push(await pacedRun(via, plan.paced));
    process.stdout.write(`repetition ${rep + 1}/${reps} done\n`);
  }

  results.meetings = [];
  for (let i = 0; i < plan.meetingRuns; i++) {
    results.meetings.push(meetingRun(['meeting', plan.meetingSeconds]));
    process.stdout.write(`meeting load ${i + 1}/${plan.meetingRuns} done (${plan.meetingSeconds} s)\n`);
  }
  // One more run with the C allocator told to keep freed memory mapped (see
  // tunedAllocator): it shows what the page faults of a frame cost. It is
  // reported beside the others and counts for no target.
  results.tunedAllocator = tunedAllocator;
  results.tunedMeeting = meetingRun(['meeting', plan.meetingSeconds], { GLIBC_TUNABLES: tunedAllocator });
  process.stdout.write(`meeting load with ${tunedAllocator} done (${plan.meetingSeconds} s)\n`);
  results.scale = [];
  for (const meetings of plan.scale) {
    results.scale.push(meetingRun(['scale', meetings, plan.scaleSeconds]));
    process.stdout.write(`scale run of ${meetings} meetings done (${plan.scaleSeconds} s)\n`);
  }

  print(results, plan);
  console.log(`\nload average at the end ${os.loadavg().map((x) => x.toFixed(2)).join(' ')}; ` +
    `benchmark took ${(Number(process.hrtime.bigint() - started) / 1e9).toFixed(1)} s`);
}

main().then(() => process.exit(0), (err) => {
  console.error(err);
  process.exit(1);
});
