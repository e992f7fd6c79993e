#!/usr/bin/env node
'use strict';
// Simulated meetings through the real module path, one process per run:
//   node bench/meeting.js meeting [seconds] [memory]          one full meeting
//   node bench/meeting.js scale <meetings> [seconds] [memory]  many light meetings
// memory: 'default' (the process's own allocator settings, a new Buffer per
// payload), 'policy' (vlox/meeting's setAllocatorPolicy() first),
// 'policy-copy' (the same, with large payloads neither adopted nor in Buffers
// made ahead: the script thread copies every payload, the module's road
// before them), 'pool'
// (the script function gives every Buffer back to the kind's frame pool),
// 'both', or 'pool-copy' and 'both-copy' (the same with the given-back
// Buffers filled on the script thread only, the pool's road before the
// library's thread filled them).
// Each meeting is one joined client. Two library threads of the benchmark
// addon (one for audio, one for video, shared by all meetings) call the
// handlers the module registered with the stand-in, every stream at its own
// offset so that the streams of a kind are spread evenly over their period.
// A warm-up of one second (at most the run's length) comes first. Prints one JSON line of figures.
const { vlox, control, replica, gc, transferability } = require('./paths');
const { quantiles } = require('./stats');
const { bind } = require('../lib/meeting/meeting');
const { internalFor } = require('../lib/native-internal');

const { framePool, setAllocatorPolicy } = bind(vlox);
const MEMORY = ['default', 'policy', 'policy-copy', 'pool', 'both', 'pool-copy', 'both-copy'];
const POOLED = ['pool', 'both', 'pool-copy', 'both-copy'];

// The kind's frame pool of a meeting: given-back Buffers filled on the
// library's thread, or with a '-copy' memory on the script thread only.
function poolOf(m, kind, memory) {
  if (!memory.endsWith('-copy')) return framePool(m.client, kind, { buffers: POOL_BUFFERS });
  const native = internalFor(vlox, m.client).framePool(m.client, kind, POOL_BUFFERS, false);
  return { give: (data) => native.give(data) };
}
const KINDS = ['audio', 'video'];
// Buffers a pool keeps: enough for the frames of one batch of every stream.
const POOL_BUFFERS = 64;

const MEETING = {
  audio: { streams: 25, size: 640, perSecond: 50 },
  // 1280 x 720 I420
  video: { streams: 5, size: 1382400, perSecond: 30 },
};
const SCALE_MEETING = {
  audio: { streams: 2, size: 640, perSecond: 50 },
  // 320 x 180 I420
  video: { streams: 1, size: 86400, perSecond: 10 },
};

function joinMeetings(count) {
  vlox.Client.initialize();
  const meetings = [];
  for (let m = 0; m < count; m++) {
    const client = new vlox.Client();
    const handle = control.lastHandle();
    client.join(`bench-uuid-${m}`, 'bench-stream', 'signature', 'wss://quiet.example');
    meetings.push({ client, handle, pools: {} });
  }
  return meetings;
}

// Per kind, the streams of all meetings with their offsets in the period.
function streamsOf(meetings, kind, perMeeting) {
  const total = meetings.length * perMeeting.streams;
  const period = 1e9 / perMeeting.perSecond;
  const streams = [];
  for (let i = 0; i < perMeeting.streams; i++) {
    meetings.forEach((m, k) => {
      const j = i * meetings.length + k;
      streams.push({
        handle: m.handle,
        userName: `participant-${i + 1}`,
        userId: 100 + i,
        offsetNanos: Math.floor((j * period) / total),
      });
    });
  }
  return streams;
}

// A script function per kind that records each payload's time from its stamp
// to the call and notes when all have come.
// With `pools` (one per meeting), the function gives each Buffer back once it
// is done with it.
function sink(expected, probe, pools) {
  const s = { n: 0, latencies: new Float64Array(expected), done: null, probe: null };
  s.all = new Promise((resolve) => {
    s.done = resolve;
  });
  const count = (data, length, timestamp) => {
    if (s.n < expected) s.latencies[s.n] = Number(process.hrtime.bigint()) - timestamp;
    if (s.n === 0 && probe) s.probe = transferability(data);
    if (++s.n === expected) s.done();
  };
  s.fn = pools
    ? pools.map((pool) => (data, length, timestamp) => {
        count(data, length, timestamp);
        pool.give(data);
      })
    : null;
  s.count = count;
  return s;
}

function within(promise, millis, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`bench: ${what} did not all arrive`)), millis);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

async function load(meetings, plan, seconds, probe, memory) {
  const kinds = ['audio', 'video'].filter((k) => plan[k]);
  const sinks = {};
  for (const kind of kinds) {
    const p = plan[kind];
    const ticks = Math.round(seconds * p.perSecond);
    const pools = POOLED.includes(memory)
      ? meetings.map((m) => m.pools[kind] || (m.pools[kind] = poolOf(m, kind, memory)))
      : null;
    sinks[kind] = sink(ticks * p.streams * meetings.length, probe, pools);
    meetings.forEach((m, i) =>
      m.client[kind === 'audio' ? 'onAudioData' : 'onVideoData'](
        pools ? sinks[kind].fn[i] : sinks[kind].count,
      ),
    );
  }
  gc();
  const rssBefore = process.memoryUsage.rss();
  let rssMax = rssBefore;
  const sampler = setInterval(() => {
    rssMax = Math.max(rssMax, process.memoryUsage.rss());
  }, 100);
  const usage0 = process.resourceUsage();
  const script0 = replica.threadCpuNanos();
  const t0 = process.hrtime.bigint();
  for (const kind of kinds) {
    const p = plan[kind];
    const ticks = Math.round(seconds * p.perSecond);
    if (
      !replica.startLoad(
        kind,
        streamsOf(meetings, kind, p),
        p.size,
        Math.round(1e9 / p.perSecond),
        ticks,
      )
    )
      throw new Error(`bench: no ${kind} handler registered`);
  }
  await within(Promise.all(kinds.map((k) => sinks[k].all)), seconds * 1000 + 30000, 'payloads');
  const wallNanos = Number(process.hrtime.bigint() - t0);
  const scriptNanos = replica.threadCpuNanos() - script0;
  const usage1 = process.resourceUsage();
  clearInterval(sampler);
  rssMax = Math.max(rssMax, process.memoryUsage.rss());
  const { spent, late } = replica.waitLoads();
  const q = (xs) => quantiles(xs, [0.5, 0.99, 0.999]);
  const result = {
    seconds,
    wallNanos,
    scriptNanos,
    meetings: meetings.length,
    rssBefore,
    rssMax,
    rssAfter: process.memoryUsage.rss(),
    processNanos:
      (usage1.userCPUTime - usage0.userCPUTime + usage1.systemCPUTime - usage0.systemCPUTime) * 1e3,
    minorFaults: usage1.minorPageFault - usage0.minorPageFault,
    majorFaults: usage1.majorPageFault - usage0.majorPageFault,
    generatorLate: late,
    // Per sender thread, the share of the run it spent inside the module's handler.
    handlerBusy: spent.map((xs) => xs.reduce((a, b) => a + b, 0) / wallNanos),
    libraryAll: quantiles(Float64Array.from(spent.flatMap((xs) => [...xs])), [0.5, 0.99, 0.999]),
  };
  kinds.forEach((kind, i) => {
    result[kind] = {
      count: sinks[kind].n,
      latency: q(sinks[kind].latencies),
      library: q(spent[i]),
      transfer: sinks[kind].probe,
    };
  });
  return result;
}

// One warm copy of a video frame into reused memory, in this process: the
// median of 9 rounds of 50 copies.
function warmCopy(size) {
  const rounds = [];
  for (let i = 0; i < 9; i++) rounds.push(replica.warmCopyNanos(size, 50) / 50);
  return quantiles(rounds, [0.5])[0];
}

async function main() {
  const args = process.argv.slice(2);
  const mode = args[0] || 'meeting';
  const scale = mode === 'scale';
  const [a, b, c] = args.slice(1);
  const count = scale ? Number(a || 1) : 1;
  const seconds = Number((scale ? b : a) || (scale ? 4 : 8));
  const memory = (scale ? c : b) || 'default';
  if (!MEMORY.includes(memory))
    throw new Error(`bench: memory must be one of ${MEMORY.join(', ')}`);
  if (!['default', 'pool', 'pool-copy'].includes(memory) && setAllocatorPolicy() === null)
    throw new Error('bench: no allocator policy here');
  const plan = scale ? SCALE_MEETING : MEETING;
  const rssEmpty = (gc(), process.memoryUsage.rss());
  const meetings = joinMeetings(count);
  const stock = (m, kind, use) => internalFor(vlox, m.client).frameStock(m.client, kind, use);
  if (memory === 'policy-copy') for (const m of meetings) for (const k of KINDS) stock(m, k, false);
  await load(meetings, plan, Math.min(1, seconds), false, memory);
  // The same audio alone, just before and just after the full run: what is
  // left of the script thread's time when it is taken away is what the video
  // frames cost it. Before and after, so that a load that changes during the
  // run weighs on both sides alike.
  const audioAlone = () =>
    load(meetings, { audio: plan.audio }, Math.min(4, seconds), false, memory);
  const audioBefore = scale ? null : await audioAlone();
  // The roads of the video frames (binding/frame_stock.h): in pooled memory
  // that the script thread adopts as the Buffer's own (where V8 can adopt
  // memory), in Buffers made ahead (where it cannot), or copied (into a
  // fresh Buffer on the script thread, or with a pool into a Buffer given
  // back: filled on the library's thread or the script thread).
  const pooled = (m) => internalFor(vlox, m.client).framePool(m.client, 'video', POOL_BUFFERS);
  const counts = () =>
    meetings.map((m) => ({ stock: stock(m, 'video'), pool: m.pools.video && pooled(m).figures() }));
  const before = counts();
  const result = await load(meetings, plan, seconds, true, memory);
  const after = counts();
  const delta = (what, keys) =>
    keys.reduce((o, key) => {
      o[key] = after.reduce((sum, f, i) => sum + f[what][key] - before[i][what][key], 0);
      return o;
    }, {});
  const large = delta('stock', ['adopted', 'filled']);
  result.video.roads = {
    adopted: large.adopted,
    madeAhead: large.filled,
    copied: result.video.count - large.adopted - large.filled,
  };
  if (POOLED.includes(memory)) result.video.pool = delta('pool', ['filled', 'copied', 'moved']);
  result.rssEmpty = rssEmpty;
  result.plan = plan;
  result.memory = memory;
  result.warmCopyNanos = warmCopy(plan.video.size);
  if (!scale) {
    const audioAfter = await audioAlone();
    result.audioOnlyScriptRate =
      (audioBefore.scriptNanos + audioAfter.scriptNanos) /
      (audioBefore.wallNanos + audioAfter.wallNanos);
    // Each alone: how far they differ is how far the baseline moves.
    result.audioOnlyScriptRates = [audioBefore, audioAfter].map((r) => r.scriptNanos / r.wallNanos);
  }
  process.stdout.write(`${JSON.stringify(result)}\n`);
}

main().then(
  () => process.exit(0),
  (err) => {
    console.error(err);
    process.exit(1);
  },
);
