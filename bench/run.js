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
const {
  moduleClient,
  replicaPath,
  oneCopyPath,
  measure,
  coldCopyRate,
  clockCheck,
  replica,
} = require('./paths');
const { layerRun } = require('./layer');
const { bind } = require('../lib/meeting/meeting');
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
  // Runs of the meeting in each recommended memory configuration.
  memoryRuns: quick ? 1 : 2,
  meetingSeconds: quick ? 0.3 : 8,
  // The meeting layer against the raw callback: 64 B and one HD frame, in
  // interleaved pairs. An HD run is short, and its script CPU swings with the
  // payloads that missed the Buffers made ahead: more pairs at that size.
  layer: [
    { size: 64, count: quick ? 2000 : 200000, reps: quick ? 1 : 3 },
    { size: 1382400, count: quick ? 10 : 200, reps: quick ? 1 : 9 },
  ],
  scale: quick ? [1, 10] : [1, 10, 100, 500],
  scaleSeconds: quick ? 0.3 : 4,
};

const cpus = os.availableParallelism ? os.availableParallelism() : os.cpus().length;

function machine() {
  const cpu = (fs.readFileSync('/proc/cpuinfo', 'utf8').match(/^model name\s*:\s*(.*)$/m) || [])[1];
  return (
    `${cpus} CPUs (nproc), ${cpu || 'unknown CPU'}, Node ${process.version}, ` +
    `load average ${os
      .loadavg()
      .map((x) => x.toFixed(2))
      .join(' ')}`
  );
}

// The 1-minute load average, read between the parts of the run: the targets
// are judged only while the machine had room.
const loads = [];
function noteLoad() {
  loads.push(os.loadavg()[0]);
}

async function throughputRun(via, t) {
  const r = await measure(via, { count: t.count, size: t.size, probe: true });
  const seconds = r.wallNanos / 1e9;
  return {
    itemsPerSec: t.count / seconds,
    bytesPerSec: (t.count * t.size) / seconds,
    cpuPerItem: r.cpuNanos / t.count,
    missed: via.missed ? via.missed() : 0,
    transfer: r.transfer,
    ...handlerFigures(r.handlerNanos),
  };
}

async function pacedRun(via, p) {
  const r = await measure(via, {
    count: p.count,
    size: p.size,
    perSecond: p.perSecond,
    latency: true,
  });
  return {
    cpuPerItem: r.cpuNanos / p.count,
    ...latencyFigures(r.latencies),
    ...handlerFigures(r.handlerNanos),
  };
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
  for (const via of pacedPaths)
    await measure(via, { ...plan.paced, count: plan.paced.count / 10, latency: true });
}

// A meeting run in a process of its own: its page faults and memory are its own.
function meetingRun(args, env = {}) {
  const out = execFileSync(
    process.execPath,
    [path.join(__dirname, 'meeting.js'), ...args.map(String)],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } },
  );
  return JSON.parse(out.trim().split('\n').pop());
}

// The in-process floor at 64 B (paths.js's floor): a Buffer, four values and
// one call per item, with no queue in between; once per repetition.
function slotFloor(results) {
  const small = plan.throughput.find((t) => t.size === 64);
  (results.floor || (results.floor = [])).push(floorRun(small.size, small.count));
}

function floorRun(size, count) {
  let n = 0;
  const fn = require('../lib/load').makeMediaCaller(() => {
    n++;
  });
  const cpu = replica.floorCpuNanos(fn, size, count);
  if (n !== count) throw new Error('bench: the floor lost calls');
  return cpu / count;
}

// Rotates the order of the paths from one repetition to the next.
function rotated(list, by) {
  return list.map((_, i) => list[(i + by) % list.length]);
}

async function main() {
  const started = process.hrtime.bigint();
  console.log(
    `vlox delivery benchmark: ${reps} repetitions${quick ? ' (quick: tiny runs, figures meaningless)' : ''}`,
  );
  console.log(`machine: ${machine()}`);
  noteLoad();
  const clock = clockCheck();
  console.log(
    `clocks: CLOCK_MONOTONIC ${clock.ok ? 'lies between' : 'does NOT lie between'} two ` +
      `process.hrtime.bigint() readings (window ${duration(clock.windowNanos)})`,
  );

  const paths = [moduleClient(), replicaPath, oneCopyPath];
  const pacedPaths = paths.slice(0, 2);
  await warmUp(paths, pacedPaths);
  const sizes = plan.throughput.map((t) => `${sizeName(t.size)} x ${si(t.count)}`).join(', ');
  const { size, count, perSecond } = plan.paced;
  console.log(
    `payloads per run: ${sizes}; paced ${sizeName(size)} x ${si(count)} at ${si(perSecond)}/s`,
  );
  console.log(
    'order: cold copy, then module, replica and oneCopy per size, then module and replica paced; ' +
      'the order of the paths rotates',
  );

  const results = { throughput: new Map(), paced: { module: [], replica: [] } };
  for (const t of plan.throughput)
    results.throughput.set(t.size, {
      count: t.count,
      module: [],
      replica: [],
      oneCopy: [],
      cold: [],
    });

  for (let rep = 0; rep < reps; rep++) {
    for (const t of plan.throughput) {
      const slot = results.throughput.get(t.size);
      slot.cold.push(coldCopyRate(t.size, Math.max(64, Math.round((quick ? 2e6 : 2e8) / t.size))));
      for (const via of rotated(paths, rep)) slot[via.name].push(await throughputRun(via, t));
    }
    for (const via of rotated(pacedPaths, rep))
      results.paced[via.name].push(await pacedRun(via, plan.paced));
    slotFloor(results, plan);
    process.stdout.write(`repetition ${rep + 1}/${reps} done\n`);
  }

  noteLoad();
  // The meeting layer against the raw callback, interleaved; then one run of
  // the layer that reads its consumer's lag.
  results.layer = new Map();
  for (const l of plan.layer) {
    const slot = { count: l.count, raw: [], layer: [], lag: 0 };
    for (let rep = 0; rep < l.reps; rep++) {
      for (const via of rotated(['raw', 'layer'], rep))
        slot[via].push(await layerRun(via, l.count, l.size));
    }
    slot.lag = (await layerRun('layer', l.count, l.size, true)).maxLag;
    results.layer.set(l.size, slot);
  }
  process.stdout.write('meeting layer against the raw callback done\n');
  noteLoad();

  // The meeting in the process's default memory configuration, then in each
  // recommended one (see meeting.js), every run in a fresh process.
  results.meetings = {
    default: [],
    policy: [],
    'policy-copy': [],
    pool: [],
    'pool-copy': [],
    both: [],
  };
  for (const memory of Object.keys(results.meetings)) {
    const runs = memory === 'default' ? plan.meetingRuns : plan.memoryRuns;
    for (let i = 0; i < runs; i++) {
      results.meetings[memory].push(meetingRun(['meeting', plan.meetingSeconds, memory]));
      noteLoad();
      process.stdout.write(
        `meeting load, ${memory} memory, ${i + 1}/${runs} done (${plan.meetingSeconds} s)\n`,
      );
    }
  }
  results.scale = [];
  for (const meetings of plan.scale) {
    results.scale.push(meetingRun(['scale', meetings, plan.scaleSeconds]));
    noteLoad();
    process.stdout.write(`scale run of ${meetings} meetings done (${plan.scaleSeconds} s)\n`);
  }

  // Last, as it cannot be undone in this process: the 1 MiB runs again under
  // the allocator policy, so that module and oneCopy share one memory policy.
  const large = plan.throughput.find((t) => t.size === 1 << 20);
  // The module also without its Buffers made ahead (moduleCopy): its road
  // before them, measured in the same run.
  results.policyLarge = {
    count: large.count,
    module: [],
    moduleCopy: [],
    replica: [],
    oneCopy: [],
    cold: [],
  };
  if (bind(require('./paths').vlox).setAllocatorPolicy() !== null) {
    const policyPaths = [...paths, moduleClient({ stock: false })];
    for (let rep = 0; rep < reps; rep++) {
      for (const via of rotated(policyPaths, rep))
        results.policyLarge[via.name].push(await throughputRun(via, large));
    }
  }
  process.stdout.write('1 MiB runs under the allocator policy done\n');
  noteLoad();
  results.loads = loads;
  results.cpus = cpus;

  print(results, plan);
  console.log(
    `\nload average at the end ${os
      .loadavg()
      .map((x) => x.toFixed(2))
      .join(' ')}; ` +
      `benchmark took ${(Number(process.hrtime.bigint() - started) / 1e9).toFixed(1)} s`,
  );
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(err);
    process.exit(1);
  },
);
