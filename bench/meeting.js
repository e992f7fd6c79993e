#!/usr/bin/env node
'use strict';
// Simulated meetings through the real module path, one process per run:
//   node bench/meeting.js meeting [seconds]          one full meeting
//   node bench/meeting.js scale <meetings> [seconds]  many light meetings
// Each meeting is one joined client. Two library threads of the benchmark
// addon (one for audio, one for video, shared by all meetings) call the
// handlers the module registered with the stand-in, every stream at its own
// offset so that the streams of a kind are spread evenly over their period.
// A warm-up of one second (at most the run's length) comes first. Prints one JSON line of figures.
const { vlox, control, replica, gc, transferability } = require('./paths');
const { quantiles } = require('./stats');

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
    meetings.push({ client, handle });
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
      streams.push({ handle: m.handle, userName: `participant-${i + 1}`, userId: 100 + i,
        offsetNanos: Math.floor((j * period) / total) });
    });
  }
  return streams;
}

// A script function per kind that records each payload's time from its stamp
// to the call and notes when all have come.
function sink(expected, probe) {
  const s = { n: 0, latencies: new Float64Array(expected), done: null, probe: null };
  s.all = new Promise((resolve) => { s.done = resolve; });
  s.fn = (data, length, timestamp) => {
    if (s.n < expected) s.latencies[s.n] = Number(process.hrtime.bigint()) - timestamp;
    if (s.n === 0 && probe) s.probe = transferability(data);
    if (++s.n === expected) s.done();
  };
  return s;
}

function within(promise, millis, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`bench: ${what} did not all arrive`)), millis);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

async function load(meetings, plan, seconds, probe) {
  const kinds = ['audio', 'video'];
  const sinks = {};
  for (const kind of kinds) {
    const p = plan[kind];
    const ticks = Math.round(seconds * p.perSecond);
    sinks[kind] = sink(ticks * p.streams * meetings.length, probe);
    for (const m of meetings) m.client[kind === 'audio' ? 'onAudioData' : 'onVideoData'](sinks[kind].fn);
  }
  gc();
  const rssBefore = process.memoryUsage.rss();
  let rssMax = rssBefore;
  const sampler = setInterval(() => { rssMax = Math.max(rssMax, process.memoryUsage.rss()); }, 100);
  const usage0 = process.resourceUsage();
  const script0 = replica.threadCpuNanos();
  const t0 = process.hrtime.bigint();
  for (const kind of kinds) {
    const p = plan[kind];
    const ticks = Math.round(seconds * p.perSecond);
    if (!replica.startLoad(kind, streamsOf(meetings, kind, p), p.size, Math.round(1e9 / p.perSecond), ticks))
      throw new Error(`bench: no ${kind} handler registered`);
  }
  await within(Promise.all(kinds.map((k) => sinks[k].all)), seconds * 1000 + 30000, 'payloads');
  const wallNanos = Number(process.hrtime.bigint() - t0);
  const scriptNanos = replica.threadCpuNanos() - script0;
  const usage1 = process.resourceUsage();
  clearInterval(sampler);
  rssMax = Math.max(rssMax, process.memoryUsage.rss());
  const spent = replica.waitLoads();
  const q = (xs) => quantiles(xs, [0.5, 0.99, 0.999]);
  const result = { seconds, wallNanos, scriptNanos, meetings: meetings.length, rssBefore, rssMax,
    rssAfter: process.memoryUsage.rss(),
    processNanos: (usage1.userCPUTime - usage0.userCPUTime + usage1.systemCPUTime - usage0.systemCPUTime) * 1e3,
    minorFaults: usage1.minorPageFault - usage0.minorPageFault,
    majorFaults: usage1.majorPageFault - usage0.majorPageFault,
    libraryAll: quantiles(Float64Array.from([...spent[0], ...spent[1]]), [0.5, 0.99, 0.999]) };
  kinds.forEach((kind, i) => {
    result[kind] = { count: sinks[kind].n, latency: q(sinks[kind].latencies), library: q(spent[i]),
      transfer: sinks[kind].probe };
  });
  return result;
}

async function main() {
  const [mode = 'meeting', a, b] = process.argv.slice(2);
  const scale = mode === 'scale';
  const count = scale ? Number(a || 1) : 1;
  const seconds = Number((scale ? b : a) || (scale ? 4 : 8));
  const plan = scale ? SCALE_MEETING : MEETING;
  const rssEmpty = (gc(), process.memoryUsage.rss());
  const meetings = joinMeetings(count);
  await load(meetings, plan, Math.min(1, seconds), false);
  const result = await load(meetings, plan, seconds, true);
  result.rssEmpty = rssEmpty;
  result.plan = plan;
  process.stdout.write(`${JSON.stringify(result)}\n`);
}

main().then(() => process.exit(0), (err) => {
  console.error(err);
  process.exit(1);
});
