#!/usr/bin/env node
// Soak run: a realistic stream mix into consumers that keep up, for a long
// time, with the resident set sampled every few seconds. Four clients each
// receive audio at 50 frames/s of 3840 bytes (20 ms of 48 kHz stereo PCM),
// video at 5 frames/s of about 100 KB and a transcript line every second, from
// paced floods of the stand-in library that are re-issued as they finish.
// After the warm-up a least-squares line is fitted to the samples; its slope
// (KiB per minute) should be near zero. Each sample follows a full garbage
// collection.
//
//   npm run soak [-- --minutes 10 --warmup 1 --interval 5 --max-slope KiB/min]
'use strict';
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? Number(process.argv[i + 1]) : fallback;
}

const minutes = option('minutes', 10);
const warmupMinutes = option('warmup', Math.min(1, minutes / 4));
const intervalSeconds = option('interval', 5);
const maxSlope = option('max-slope', Infinity);
const buildDir = process.env.VLOX_BUILD_DIR || path.join(__dirname, '..', 'build', 'Release');
const vlox = require('../lib/load').loadNative(path.join(buildDir, 'vlox.node'));
const control = require(path.join(buildDir, 'vlox_control.node'));

const roundSeconds = 20;
const streams = [
  { kind: 'audio', setter: 'onAudioData', perSecond: 50, size: 3840 },
  { kind: 'video', setter: 'onVideoData', perSecond: 5, size: 100 * 1024 },
  { kind: 'transcript', setter: 'onTranscriptData', perSecond: 1, size: 160 },
];
const clientCount = 4;

// What the consumers do: read every frame, keep the last few of each kind, and
// note how late each frame arrived (the stand-in writes the CLOCK_MONOTONIC
// time of sending into the first 8 bytes).
const recent = new Map();
const lateness = [];
let received = 0;
let bytes = 0;
function consumer(key) {
  const kept = [];
  recent.set(key, kept);
  return (data, length) => {
    received++;
    bytes += length;
    let checksum = 0;
    for (let i = 8; i < data.length; i += 64) checksum = (checksum + data[i]) | 0;
    if (checksum < 0) throw new Error('unreachable');
    kept.push(data);
    if (kept.length > 8) kept.shift();
    if (length >= 8) lateness.push(Number(process.hrtime.bigint() - data.readBigUInt64LE(0)) / 1e6);
  };
}

vlox.Client.initialize();
const clients = [];
for (let i = 0; i < clientCount; i++) {
  const client = new vlox.Client();
  const handle = control.lastHandle();
  client.join(`soak-${i}`, `stream-${i}`, 'sig', 'wss://quiet.example');
  for (const s of streams) client[s.setter](consumer(`${i}:${s.kind}`));
  client.onJoinConfirm(() => {});
  client.onSessionUpdate(() => {});
  client.onLeave(() => {});
  clients.push({ client, handle });
}

// One round of paced floods per roundSeconds; the next is issued once every
// item of the round has arrived, so that finished flood threads are joined and
// none accumulate.
const perRound = clientCount * streams.reduce((n, s) => n + s.perSecond * roundSeconds, 0);
let roundTarget = 0;
let roundStarted = 0;
let rounds = 0;
let late = 0;
function issueRound() {
  control.waitFloods();
  if (received < roundTarget) late++;
  roundTarget += perRound;
  roundStarted = Date.now();
  rounds++;
  for (const { handle } of clients) {
    for (const s of streams)
      control.flood(handle, s.kind, s.perSecond * roundSeconds, s.size, s.perSecond);
  }
}
issueRound();
// A round whose items are overdue is not waited for beyond a grace period.
const reissue = setInterval(() => {
  if (received >= roundTarget || Date.now() - roundStarted > (roundSeconds + 10) * 1000)
    issueRound();
}, 50);

const started = Date.now();
const samples = [];
function percentile(sorted, p) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : NaN;
}
const mib = (n) => (n / 1048576).toFixed(1);

// A full collection before each sample, so that the samples do not mostly
// measure garbage that is waiting to be collected.
if (typeof global.gc !== 'function') v8.setFlagsFromString('--expose-gc');
const gc = global.gc || vm.runInNewContext('gc');

function sample() {
  gc();
  const t = (Date.now() - started) / 60000;
  const m = process.memoryUsage();
  const lateMs = lateness.splice(0).sort((a, b) => a - b);
  samples.push({ t, rss: m.rss, heap: m.heapUsed, external: m.external });
  console.log(
    `${t.toFixed(2).padStart(6)} min  rss ${mib(m.rss).padStart(7)} MiB  heap ${mib(m.heapUsed).padStart(6)} MiB  ` +
      `external ${mib(m.external).padStart(6)} MiB  frames ${received}  lateness p50 ${percentile(lateMs, 0.5).toFixed(2)} ms ` +
      `p99 ${percentile(lateMs, 0.99).toFixed(2)} ms`,
  );
}

// Least-squares slope of y over t (minutes), in KiB per minute.
function slope(points, key) {
  const n = points.length;
  const mt = points.reduce((s, p) => s + p.t, 0) / n;
  const my = points.reduce((s, p) => s + p[key], 0) / n;
  let num = 0;
  let den = 0;
  for (const p of points) {
    num += (p.t - mt) * (p[key] - my);
    den += (p.t - mt) ** 2;
  }
  return num / den / 1024;
}

console.log(
  `soak: ${clientCount} clients, each audio 50/s x 3840 B, video 5/s x 100 KiB, transcript 1/s; ` +
    `${minutes} min, warm-up ${warmupMinutes} min, a sample every ${intervalSeconds} s`,
);
const sampler = setInterval(sample, intervalSeconds * 1000);
setTimeout(() => {
  clearInterval(sampler);
  clearInterval(reissue);
  sample();
  const steady = samples.filter((s) => s.t >= warmupMinutes);
  const seconds = (Date.now() - started) / 1000;
  console.log(
    `\n${received} frames, ${mib(bytes)} MiB in ${seconds.toFixed(0)} s (${(received / seconds).toFixed(1)} frames/s); ` +
      `${rounds} rounds of floods, ${late} of them issued before the previous one had fully arrived`,
  );
  if (steady.length < 3) {
    console.log('too few samples after the warm-up for a slope');
  } else {
    const rss = steady.map((s) => s.rss);
    const rssSlope = slope(steady, 'rss');
    console.log(
      `after the warm-up: ${steady.length} samples over ${(steady[steady.length - 1].t - steady[0].t).toFixed(2)} min; ` +
        `rss first ${mib(rss[0])} MiB, last ${mib(rss[rss.length - 1])} MiB, min ${mib(Math.min(...rss))} MiB, ` +
        `max ${mib(Math.max(...rss))} MiB`,
    );
    console.log(
      `rss slope ${rssSlope.toFixed(1)} KiB/min; heap slope ${slope(steady, 'heap').toFixed(1)} KiB/min; ` +
        `external slope ${slope(steady, 'external').toFixed(1)} KiB/min`,
    );
    if (rssSlope > maxSlope) {
      console.log(`FAIL: rss grows faster than ${maxSlope} KiB/min`);
      process.exitCode = 1;
    }
  }
  // The current round's library threads are still pacing; exit without them.
  for (const { client } of clients) client.release();
  process.exit();
}, minutes * 60000);
