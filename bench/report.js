'use strict';
// The benchmark's tables and the targets, from the figures of all repetitions
// and of the meeting runs.
const { quantiles, summary, si, duration, ratio, spread, sizeName } = require('./stats');

const MB = 1e6;
const PATHS = ['module', 'replica', 'oneCopy'];
const PACED = ['module', 'replica'];

function table(title, header, rows) {
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => cells.map((c, i) => String(c).padEnd(widths[i])).join('  ').trimEnd();
  console.log(`\n${title}`);
  console.log(line(header));
  console.log(widths.map((w) => '-'.repeat(w)).join('  '));
  for (const r of rows) console.log(line(r));
}

function pick(runs, key) {
  return runs.map((r) => r[key]);
}

// Element-wise a[i] / b[i]: ratios of runs made in the same repetition.
function paired(a, b) {
  return a.map((x, i) => x / b[i]);
}

function over(byPath, a, b, key) {
  return paired(pick(byPath[a], key), pick(byPath[b], key));
}

function megabytes(bytesPerSec) {
  return bytesPerSec.map((x) => x / MB);
}

function bytes(n) {
  return `${si(n / MB)} MB`;
}

function exact(n) {
  return `${n.toLocaleString('en-US')} B`;
}

function percent(x) {
  return `${(100 * x).toFixed(1)} %`;
}

function median(xs) {
  return summary(xs).median;
}

function throughputTable(throughput) {
  const rows = [];
  for (const [size, t] of throughput) {
    const name = `${sizeName(size)} x ${si(t.count)}`;
    for (const via of PATHS) {
      const runs = t[via];
      rows.push([name, via, spread(pick(runs, 'itemsPerSec'), si),
        spread(megabytes(pick(runs, 'bytesPerSec')), si), spread(pick(runs, 'cpuPerItem'), duration)]);
    }
    rows.push([name, 'cold copy', '', spread(megabytes(t.cold), si), '']);
    rows.push([name, 'module/replica', spread(over(t, 'module', 'replica', 'itemsPerSec'), ratio), '',
      spread(over(t, 'module', 'replica', 'cpuPerItem'), ratio)]);
    rows.push([name, 'module/oneCopy', spread(over(t, 'module', 'oneCopy', 'itemsPerSec'), ratio), '',
      spread(over(t, 'module', 'oneCopy', 'cpuPerItem'), ratio)]);
    for (const via of PATHS)
      rows.push([name, `${via}/cold copy`, '', spread(paired(pick(t[via], 'bytesPerSec'), t.cold), ratio), '']);
  }
  table('Throughput, flat out: median [min – max] over the repetitions (MB = 10^6 bytes)',
    ['payloads', 'path', 'items/s', 'MB/s', 'script CPU/item'], rows);
}

function transferText(t) {
  if (!t) return 'not probed';
  return t.transferable ? 'transferable' : `not transferable (${t.why})`;
}

function transferTable(throughput, meetings) {
  const meeting = meetings[0];
  const rows = [];
  for (const [size, t] of throughput)
    for (const via of PATHS) rows.push([sizeName(size), via, transferText(t[via][0].transfer)]);
  rows.push(['640 B (meeting audio)', 'module', transferText(meeting.audio.transfer)]);
  rows.push([`${exact(meeting.plan.video.size)} (meeting video)`, 'module', transferText(meeting.video.transfer)]);
  table('Delivered Buffers: can the first one of a run be transferred on its own?',
    ['payload', 'path', 'Buffer'], rows);
}

function handlerTable(title, byPath, paths) {
  const keys = ['handlerP50', 'handlerP99', 'handlerP999'];
  const rows = paths.map((via) => [via, ...keys.map((k) => spread(pick(byPath[via], k), duration))]);
  rows.push(['module/replica', ...keys.map((k) => spread(over(byPath, 'module', 'replica', k), ratio))]);
  table(title, ['path', 'p50', 'p99', 'p99.9'], rows);
}

function pacedTable(paced, plan) {
  const keys = ['latencyP50', 'latencyP99', 'latencyP999', 'cpuPerItem'];
  const rows = PACED.map((via) => [via, ...keys.map((k) => spread(pick(paced[via], k), duration))]);
  rows.push(['module/replica', ...keys.map((k) => spread(over(paced, 'module', 'replica', k), ratio))]);
  table(`Paced at ${si(plan.perSecond)} items/s, ${sizeName(plan.size)} x ${si(plan.count)}: ` +
    'stamp to script function, and script-thread CPU per item',
    ['path', 'latency p50', 'latency p99', 'latency p99.9', 'script CPU/item'], rows);
}

function videoFrames(r) {
  return r.video.count;
}

// The figures of one meeting run that the tables and the targets use.
function meetingFigures(m) {
  return {
    audioP50: m.audio.latency[0], audioP99: m.audio.latency[1], audioP999: m.audio.latency[2],
    videoP50: m.video.latency[0], videoP99: m.video.latency[1], videoP999: m.video.latency[2],
    libraryAudioP99: m.audio.library[1], libraryVideoP50: m.video.library[0],
    libraryVideoP99: m.video.library[1], libraryP99: m.libraryAll[1],
    faultsPerFrame: m.minorFaults / videoFrames(m), script: m.scriptNanos / m.wallNanos,
    process: m.processNanos / m.wallNanos, rssMax: m.rssMax, rssGrowth: m.rssMax - m.rssEmpty,
  };
}

function meetingTable(meetings, tuned, tunables) {
  const m = meetings[0];
  const p = m.plan;
  const runs = [...meetings, ...(tuned ? [tuned] : [])].map(meetingFigures);
  const three = (a, b, c) => `${duration(a)} / ${duration(b)} / ${duration(c)}`;
  const rows = [
    ['audio latency p50 / p99 / p99.9', (f) => three(f.audioP50, f.audioP99, f.audioP999)],
    ['video latency p50 / p99 / p99.9', (f) => three(f.videoP50, f.videoP99, f.videoP999)],
    ['library thread, audio p99', (f) => duration(f.libraryAudioP99)],
    ['library thread, video p50 / p99', (f) => `${duration(f.libraryVideoP50)} / ${duration(f.libraryVideoP99)}`],
    ['library thread, all notifications p99', (f) => duration(f.libraryP99)],
    ['minor page faults per video frame', (f) => f.faultsPerFrame.toFixed(1)],
    ['script-thread CPU', (f) => percent(f.script)],
    ['process CPU (all threads)', (f) => percent(f.process)],
    ['RSS peak (growth from before the client)', (f) => `${bytes(f.rssMax)} (+${bytes(f.rssGrowth)})`],
  ].map(([name, format]) => [name, ...runs.map(format)]);
  table(`Meeting load: ${p.audio.streams} x ${exact(p.audio.size)} audio at ${p.audio.perSecond}/s and ` +
    `${p.video.streams} x ${exact(p.video.size)} video at ${p.video.perSecond}/s, each kind staggered over ` +
    `its period, ${m.seconds} s after a warm-up, ${si(m.audio.count)} audio and ${si(m.video.count)} video ` +
    'payloads per run; one process per run',
    ['figure', ...meetings.map((_, i) => `run ${i + 1}`), ...(tuned ? ['tuned allocator*'] : [])], rows);
  if (tuned) {
    console.log(`* one more run with GLIBC_TUNABLES=${tunables} (freed frames stay mapped); ` +
      'it counts for no target');
  }
}

function perPayload(r, key) {
  return r[key] / (r.audio.count + r.video.count);
}

function scaleTable(scale) {
  const p = scale[0].plan;
  const rows = scale.map((r) => [String(r.meetings), si((r.audio.count + r.video.count) / (r.wallNanos / 1e9)),
    duration(perPayload(r, 'processNanos')), duration(perPayload(r, 'scriptNanos')),
    percent(r.scriptNanos / r.wallNanos), bytes(r.rssMax), bytes((r.rssMax - r.rssEmpty) / r.meetings),
    duration(r.audio.latency[1]), duration(r.video.latency[1]), (r.minorFaults / videoFrames(r)).toFixed(1)]);
  table(`Scale: meetings in one process, each ${p.audio.streams} x ${exact(p.audio.size)} audio at ` +
    `${p.audio.perSecond}/s and ${p.video.streams} x ${exact(p.video.size)} video at ${p.video.perSecond}/s, ` +
    `${scale[0].seconds} s each; CPU per payload (audio or video frame)`,
    ['meetings', 'payloads/s', 'process CPU/payload', 'script CPU/payload', 'script CPU', 'RSS peak',
      'RSS/meeting', 'audio p99', 'video p99', 'faults/video frame'], rows);
}

function targets(results) {
  const small = results.throughput.get(64);
  const large = results.throughput.get(1 << 20);
  // Each meeting figure: the median over the meeting runs.
  const runs = results.meetings.map(meetingFigures);
  const m = {};
  for (const key of Object.keys(runs[0])) m[key] = median(runs.map((f) => f[key]));
  const cpu = results.scale.map((r) => perPayload(r, 'processNanos'));
  const flat = Math.max(...cpu) / Math.min(...cpu);
  // The most the cost per payload rose from a smaller step to a larger one.
  let growth = 1;
  cpu.forEach((a, i) => cpu.slice(i + 1).forEach((b) => { growth = Math.max(growth, b / a); }));
  const transfers = large.module.map((r) => r.transfer && r.transfer.transferable);
  const transferable = transfers.every(Boolean);
  const largeRatio = median(over(large, 'module', 'oneCopy', 'bytesPerSec'));
  const steps = results.scale.map((r) => r.meetings);
  const rows = [
    ['audio p99 latency, meeting load', duration(m.audioP99), '<= 1 ms', m.audioP99 <= 1e6],
    ['video p50 latency, meeting load', duration(m.videoP50), '<= 0.5 ms', m.videoP50 <= 5e5],
    ['library thread p99 per notification, meeting load', duration(m.libraryP99), '<= 1 ms', m.libraryP99 <= 1e6],
    ['minor page faults per video frame, meeting load', m.faultsPerFrame.toFixed(1), '<= 10', m.faultsPerFrame <= 10],
    ['64 B throughput, module/replica', ratio(median(over(small, 'module', 'replica', 'itemsPerSec'))), '>= 1.00x',
      median(over(small, 'module', 'replica', 'itemsPerSec')) >= 1.0],
    ['1 MiB throughput, module/oneCopy, transferable Buffers',
      `${ratio(largeRatio)}, ${transferable ? 'transferable' : 'not transferable'}`, '>= 0.60x, transferable',
      largeRatio >= 0.6 && transferable],
    [`scale: process CPU per payload, max/min over ${steps[0]}..${steps[steps.length - 1]} meetings`,
      `${ratio(flat)} (${cpu.map(duration).join(', ')}; largest rise ${ratio(growth)})`, '<= 1.50x', flat <= 1.5],
  ];
  table('Targets (medians over the repetitions and the meeting runs of this run)',
    ['target', 'this run', 'limit', 'verdict'],
    rows.map(([a, b, c, ok]) => [a, b, c, ok ? 'holds' : 'misses']));
}

function handlerFigures(nanos) {
  const [p50, p99, p999] = quantiles(nanos, [0.5, 0.99, 0.999]);
  return { handlerP50: p50, handlerP99: p99, handlerP999: p999 };
}

function latencyFigures(latencies) {
  const [p50, p99, p999] = quantiles(latencies, [0.5, 0.99, 0.999]);
  return { latencyP50: p50, latencyP99: p99, latencyP999: p999 };
}

function print(results, plan) {
  throughputTable(results.throughput);
  transferTable(results.throughput, results.meetings);
  handlerTable('Library thread per notification at 64 B, flat out ' +
    '(module: inside the handler; replica, oneCopy: copy and post)', results.throughput.get(64), PATHS);
  handlerTable(`Library thread per notification at 64 B, paced at ${si(plan.paced.perSecond)} items/s`,
    results.paced, PACED);
  pacedTable(results.paced, plan.paced);
  meetingTable(results.meetings, results.tunedMeeting, results.tunedAllocator);
  scaleTable(results.scale);
  targets(results);
}

module.exports = { print, handlerFigures, latencyFigures };
