'use strict';
// The benchmark's tables and the targets, from the figures of all repetitions
// and of the meeting runs.
const {
  atEqualMisses,
  quantiles,
  summary,
  si,
  duration,
  ratio,
  spread,
  sizeName,
} = require('./stats');
const { LAG_FRAMES, LAG_BYTES } = require('../lib/meeting/consumers');

// The most frames a reading consumer may hold, delivered and not yet taken,
// with the one in its hands: the layer's lag bound in frames of `size` bytes.
function lagBound(size) {
  return Math.min(LAG_FRAMES, Math.ceil(LAG_BYTES / size)) + 1;
}

const MB = 1e6;
const PATHS = ['module', 'replica', 'oneCopy'];
const PACED = ['module', 'replica'];

function table(title, header, rows) {
  const widths = header.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) =>
    cells
      .map((c, i) => String(c).padEnd(widths[i]))
      .join('  ')
      .trimEnd();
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
      rows.push([
        name,
        via,
        spread(pick(runs, 'itemsPerSec'), si),
        spread(megabytes(pick(runs, 'bytesPerSec')), si),
        spread(pick(runs, 'cpuPerItem'), duration),
      ]);
    }
    rows.push([name, 'cold copy', '', spread(megabytes(t.cold), si), '']);
    rows.push([
      name,
      'module/replica',
      spread(over(t, 'module', 'replica', 'itemsPerSec'), ratio),
      '',
      spread(over(t, 'module', 'replica', 'cpuPerItem'), ratio),
    ]);
    rows.push([
      name,
      'module/oneCopy',
      spread(over(t, 'module', 'oneCopy', 'itemsPerSec'), ratio),
      '',
      spread(over(t, 'module', 'oneCopy', 'cpuPerItem'), ratio),
    ]);
    for (const via of PATHS)
      rows.push([
        name,
        `${via}/cold copy`,
        '',
        spread(paired(pick(t[via], 'bytesPerSec'), t.cold), ratio),
        '',
      ]);
  }
  table(
    'Throughput, flat out: median [min – max] over the repetitions (MB = 10^6 bytes)',
    ['payloads', 'path', 'items/s', 'MB/s', 'script CPU/item'],
    rows,
  );
}

function transferText(t) {
  if (!t) return 'not probed';
  return t.transferable ? 'transferable' : `not transferable (${t.why})`;
}

function transferTable(throughput, meetings) {
  const rows = [];
  for (const [size, t] of throughput)
    for (const via of PATHS) rows.push([sizeName(size), via, transferText(t[via][0].transfer)]);
  for (const [memory, runs] of Object.entries(meetings)) {
    const meeting = runs[0];
    rows.push([`640 B (meeting audio, ${memory})`, 'module', transferText(meeting.audio.transfer)]);
    rows.push([
      `${exact(meeting.plan.video.size)} (meeting video, ${memory})`,
      'module',
      transferText(meeting.video.transfer),
    ]);
  }
  table(
    'Delivered Buffers: can the first one of a run be transferred on its own?',
    ['payload', 'path', 'Buffer'],
    rows,
  );
}

function handlerTable(title, byPath, paths) {
  const keys = ['handlerP50', 'handlerP99', 'handlerP999'];
  const rows = paths.map((via) => [
    via,
    ...keys.map((k) => spread(pick(byPath[via], k), duration)),
  ]);
  rows.push([
    'module/replica',
    ...keys.map((k) => spread(over(byPath, 'module', 'replica', k), ratio)),
  ]);
  table(title, ['path', 'p50', 'p99', 'p99.9'], rows);
}

function pacedTable(paced, plan) {
  const keys = ['latencyP50', 'latencyP99', 'latencyP999', 'cpuPerItem'];
  const rows = PACED.map((via) => [via, ...keys.map((k) => spread(pick(paced[via], k), duration))]);
  rows.push([
    'module/replica',
    ...keys.map((k) => spread(over(paced, 'module', 'replica', k), ratio)),
  ]);
  table(
    `Paced at ${si(plan.perSecond)} items/s, ${sizeName(plan.size)} x ${si(plan.count)}: ` +
      'stamp to script function, and script-thread CPU per item',
    ['path', 'latency p50', 'latency p99', 'latency p99.9', 'script CPU/item'],
    rows,
  );
}

function videoFrames(r) {
  return r.video.count;
}

// A run whose frames fault more than this many pages each landed in the
// allocator's worse state (a frame is 338 pages).
const WORSE_STATE = 200;
// The memory configurations the targets judge (meeting.js).
const RECOMMENDED = ['pool', 'policy', 'both'];

// The figures of one meeting run that the tables and the targets use.
function meetingFigures(m) {
  const script = m.scriptNanos / m.wallNanos;
  return {
    audioP50: m.audio.latency[0],
    audioP99: m.audio.latency[1],
    audioP999: m.audio.latency[2],
    videoP50: m.video.latency[0],
    videoP99: m.video.latency[1],
    videoP999: m.video.latency[2],
    libraryAudioP99: m.audio.library[1],
    libraryVideoP50: m.video.library[0],
    libraryVideoP99: m.video.library[1],
    libraryP99: m.libraryAll[1],
    faultsPerFrame: m.minorFaults / videoFrames(m),
    script,
    process: m.processNanos / m.wallNanos,
    rssMax: m.rssMax,
    rssGrowth: m.rssMax - m.rssEmpty,
    scriptPerVideoFrame: m.scriptNanos / videoFrames(m),
    // The script thread's time the video frames took: the whole run's less
    // that of the same audio alone, per video frame.
    videoShare: ((script - m.audioOnlyScriptRate) * m.wallNanos) / videoFrames(m),
    // Half the difference between the audio alone before and after, in the
    // same terms: how far the baseline, and so the share, may be off.
    videoShareNoise: m.audioOnlyScriptRates
      ? (Math.abs(m.audioOnlyScriptRates[0] - m.audioOnlyScriptRates[1]) / 2) *
        (m.wallNanos / videoFrames(m))
      : NaN,
    warmCopy: m.warmCopyNanos,
    // The video frames' roads (binding/frame_stock.h): adopted, in Buffers
    // made ahead, copied; each a share of the frames.
    roads: ['adopted', 'madeAhead', 'copied'].map((road) =>
      m.video.roads ? m.video.roads[road] / videoFrames(m) : NaN,
    ),
    // With a pool, video frames filled into Buffers given back on the
    // library's thread (binding/frame_pool.h).
    filledByLibrary: m.video.pool ? m.video.pool.filled / videoFrames(m) : 0,
  };
}

// A target's figure that this run did not resolve: its row reads "not judged".
const UNRESOLVED = Symbol('unresolved');

// The video's share against the warm copy, with how far the audio-alone
// baseline moved. A share below zero is no cost below nothing: the audio
// alone took more of the thread than the whole run, by noise larger than
// what the video frames cost, and the row says so instead of judging it.
function shareText(f) {
  const text =
    `${duration(f.videoShare)} ± ${duration(f.videoShareNoise)} = ` +
    `${ratio(f.videoShare / f.warmCopy)} a warm copy (${duration(f.warmCopy)})`;
  return f.videoShare < 0 ? `${text}, below the audio alone: within its noise` : text;
}

function meetingTable(meetings) {
  const m = meetings.default[0];
  const p = m.plan;
  const columns = [];
  for (const [memory, runs] of Object.entries(meetings))
    runs.forEach((r, i) => columns.push([`${memory} ${i + 1}`, meetingFigures(r)]));
  const three = (a, b, c) => `${duration(a)} / ${duration(b)} / ${duration(c)}`;
  const rows = [
    ['audio latency p50 / p99 / p99.9', (f) => three(f.audioP50, f.audioP99, f.audioP999)],
    ['video latency p50 / p99 / p99.9', (f) => three(f.videoP50, f.videoP99, f.videoP999)],
    ['library thread, audio p99', (f) => duration(f.libraryAudioP99)],
    [
      'library thread, video p50 / p99',
      (f) => `${duration(f.libraryVideoP50)} / ${duration(f.libraryVideoP99)}`,
    ],
    ['library thread, all notifications p99', (f) => duration(f.libraryP99)],
    ['minor page faults per video frame', (f) => f.faultsPerFrame.toFixed(1)],
    ['script-thread CPU', (f) => percent(f.script)],
    [
      "script CPU per video frame, all / video's share",
      (f) => `${duration(f.scriptPerVideoFrame)} / ${duration(f.videoShare)}`,
    ],
    ['one warm copy of a frame into reused memory', (f) => duration(f.warmCopy)],
    [
      'video frames adopted / in Buffers made ahead / copied',
      (f) => f.roads.map(percent).join(' / '),
    ],
    [
      "video frames in Buffers given back, filled on the library's thread",
      (f) => percent(f.filledByLibrary),
    ],
    ['process CPU (all threads)', (f) => percent(f.process)],
    [
      'RSS peak (growth from before the client)',
      (f) => `${bytes(f.rssMax)} (+${bytes(f.rssGrowth)})`,
    ],
  ].map(([name, format]) => [name, ...columns.map(([, f]) => format(f))]);
  table(
    `Meeting load: ${p.audio.streams} x ${exact(p.audio.size)} audio at ${p.audio.perSecond}/s and ` +
      `${p.video.streams} x ${exact(p.video.size)} video at ${p.video.perSecond}/s, each kind staggered over ` +
      `its period, ${m.seconds} s after a warm-up, ${si(m.audio.count)} audio and ${si(m.video.count)} video ` +
      'payloads per run; one process per run',
    ['figure', ...columns.map(([name]) => name)],
    rows,
  );
  console.log(
    "memory: default = the process's own allocator settings; policy = setAllocatorPolicy() " +
      "(mmap threshold 4 MiB, trim threshold 64 MiB); pool = every Buffer given back to its kind's frame pool; " +
      'both = policy and pool; policy-copy = policy with large payloads neither adopted nor in ' +
      'Buffers made ahead (every payload copied on the script thread, the road before them); ' +
      'pool-copy = pool with the ' +
      "Buffers given back filled on the script thread only (the pool's road before the library's " +
      'thread filled them). ' +
      "Video's share: the run's script CPU less that of the same audio alone (4 s just before and " +
      '4 s just after), per video frame; in the targets ± half the difference of the two audio-alone ' +
      'runs, and a share below zero (noise larger than the share) is not judged. ' +
      "Video frames' roads: adopted = copied once on the library's thread into pooled memory that " +
      "the script thread adopts as the Buffer's own (where V8 can adopt memory); made ahead = " +
      'copied once into a Buffer the script thread made ahead (where it cannot); copied = neither ' +
      '(a fresh Buffer filled on the script thread, or with a pool one given back).',
  );
}

function perPayload(r, key) {
  return r[key] / (r.audio.count + r.video.count);
}

// Payloads per second the scale step planned: every stream of every meeting.
function plannedRate(r) {
  const { audio, video } = r.plan;
  return r.meetings * (audio.streams * audio.perSecond + video.streams * video.perSecond);
}

function deliveredRate(r) {
  return (r.audio.count + r.video.count) / (r.wallNanos / 1e9);
}

function scaleTable(scale) {
  const p = scale[0].plan;
  const rows = scale.map((r) => [
    String(r.meetings),
    si(deliveredRate(r)),
    percent(deliveredRate(r) / plannedRate(r)),
    r.generatorLate.map(duration).join(' / '),
    (r.handlerBusy || []).map(percent).join(' / '),
    duration(perPayload(r, 'processNanos')),
    duration(perPayload(r, 'scriptNanos')),
    percent(r.scriptNanos / r.wallNanos),
    bytes(r.rssMax),
    bytes((r.rssMax - r.rssEmpty) / r.meetings),
    duration(r.audio.latency[1]),
    duration(r.video.latency[1]),
    (r.minorFaults / videoFrames(r)).toFixed(1),
  ]);
  table(
    `Scale: meetings in one process, each ${p.audio.streams} x ${exact(p.audio.size)} audio at ` +
      `${p.audio.perSecond}/s and ${p.video.streams} x ${exact(p.video.size)} video at ${p.video.perSecond}/s, ` +
      `${scale[0].seconds} s each; CPU per payload (audio or video frame)`,
    [
      'meetings',
      'payloads/s',
      'of planned',
      'sender late, audio / video',
      'sender in handler',
      'process CPU/payload',
      'script CPU/payload',
      'script CPU',
      'RSS peak',
      'RSS/meeting',
      'audio p99',
      'video p99',
      'faults/video frame',
    ],
    rows,
  );
  console.log(
    'sender late: how long after its due time each library thread sent its last payload ' +
      '(a sender that kept up is late by its wake-up latency only); sender in handler: the share of the ' +
      "run each sender spent inside the module's handler",
  );
}

function layerTable(layer) {
  const rows = [];
  // The payloads of each run that found no Buffer made ahead (none below the
  // stock's smallest size): the script CPU at HD sizes follows them.
  const missed = (runs) =>
    runs.some((r) => r.filled + r.missed > 0) ? runs.map((r) => r.missed).join(' ') : '';
  for (const [size, l] of layer) {
    const name = `${sizeName(size)} x ${si(l.count)}`;
    rows.push([
      name,
      'raw callback',
      spread(pick(l.raw, 'cpuPerItem'), duration),
      '',
      missed(l.raw),
    ]);
    rows.push([
      name,
      'for await over the layer',
      spread(pick(l.layer, 'cpuPerItem'), duration),
      String(l.lag),
      missed(l.layer),
    ]);
    rows.push([
      name,
      'layer/raw',
      spread(paired(pick(l.layer, 'cpuPerItem'), pick(l.raw, 'cpuPerItem')), ratio),
      '',
      '',
    ]);
    if (missed(l.raw) !== '') {
      const e = atEqualMisses(l.layer, l.raw);
      rows.push([
        name,
        'layer/raw at equal misses',
        `${ratio(e.ratio)} (layer ${duration(e.path)}, raw ${duration(e.reference)} at ${e.missed.toFixed(0)})`,
        '',
        `${duration(e.perMiss)} per miss`,
      ]);
    }
  }
  table(
    'The meeting layer against the raw callback, flat out: script CPU per item, the most frames ' +
      'the iterator held, delivered and not yet taken (one run that reads it at every frame), and ' +
      'per run the payloads that found no Buffer made ahead',
    ['payloads', 'path', 'script CPU/item', 'consumer lag, frames', 'missed, per run'],
    rows,
  );
  console.log(
    "at equal misses: each path's script CPU per item against its misses, on lines with one " +
      'slope (a miss costs the same on either path), compared at the mean misses of all runs; target 8 ' +
      'is judged on the paired ratio and on this one',
  );
  console.log(
    `lag bound: ${LAG_FRAMES} frames or ${LAG_BYTES / (1 << 20)} MiB queued for every consumer of a kind, ` +
      'plus the frame in hand (lib/meeting/consumers.js)',
  );
}

function medianFigures(runs) {
  const figures = runs.map(meetingFigures);
  const m = {};
  for (const key of Object.keys(figures[0])) m[key] = median(figures.map((f) => f[key]));
  return m;
}

// Target 8 at HD sizes: the layer's script CPU against the raw callback's, as
// the median of the paired runs' ratios. A run's script CPU there also follows
// its payloads that missed the Buffers made ahead, and the layer's own work
// may make it miss more, so the ratio at equal misses (atEqualMisses) is no
// stand-in for it: it is shown beside, and the target holds only when both do.
function layerLargeRow(hd, size) {
  const pairedRatio = median(paired(pick(hd.layer, 'cpuPerItem'), pick(hd.raw, 'cpuPerItem')));
  const hasStock = hd.raw.some((r) => r.filled + r.missed > 0);
  const equal = hasStock ? atEqualMisses(hd.layer, hd.raw).ratio : pairedRatio;
  return [
    `8. layer script CPU, for await/raw callback, ${size}`,
    hasStock ? `${ratio(pairedRatio)} (at equal misses ${ratio(equal)})` : ratio(pairedRatio),
    '<= 1.10x',
    pairedRatio <= 1.1 && equal <= 1.1,
  ];
}

function targets(results) {
  const small = results.throughput.get(64);
  const large = results.policyLarge;
  const byMemory = {};
  for (const [memory, runs] of Object.entries(results.meetings))
    byMemory[memory] = medianFigures(runs);
  const defaults = results.meetings.default.map(meetingFigures);
  const usual = defaults.filter((f) => f.faultsPerFrame < WORSE_STATE);
  const worse = defaults.filter((f) => f.faultsPerFrame >= WORSE_STATE);
  const cpu = results.scale.map((r) => perPayload(r, 'processNanos'));
  let rise = 0;
  for (let i = 1; i < cpu.length; i++) rise = Math.max(rise, cpu[i] / cpu[i - 1]);
  const delivered = results.scale.map((r) => deliveredRate(r) / plannedRate(r));
  const last = results.scale[results.scale.length - 1];
  const rssPerMeeting = (last.rssMax - last.rssEmpty) / last.meetings;
  const floorRatio = median(paired(pick(small.module, 'cpuPerItem'), results.floor));
  const guard = median(over(small, 'module', 'replica', 'itemsPerSec'));
  const judged = large.module.length > 0;
  const largeRatio = judged ? median(over(large, 'module', 'oneCopy', 'bytesPerSec')) : NaN;
  const transferable = judged && large.module.every((r) => r.transfer && r.transfer.transferable);
  const layerRatio = (size) => {
    const l = results.layer.get(size);
    return median(paired(pick(l.layer, 'cpuPerItem'), pick(l.raw, 'cpuPerItem')));
  };
  const [layerSmall, layerLarge] = [...results.layer.keys()];
  const lagRows = [...results.layer.entries()].map(([size, l]) => [size, l.lag, lagBound(size)]);
  const faultsText = (runs) =>
    runs.length === 0
      ? 'no run'
      : `${median(runs.map((f) => f.faultsPerFrame)).toFixed(1)} (${runs.length} of ${defaults.length} runs)`;
  const load = Math.max(...results.loads);
  const rows = [];
  for (const memory of RECOMMENDED) {
    const f = byMemory[memory];
    rows.push([
      `1. page faults per video frame, ${memory}`,
      f.faultsPerFrame.toFixed(1),
      '<= 3',
      f.faultsPerFrame <= 3,
    ]);
  }
  rows.push(['1. page faults per video frame, default, usual state', faultsText(usual), '', null]);
  rows.push(['1. page faults per video frame, default, worse state', faultsText(worse), '', null]);
  for (const memory of RECOMMENDED) {
    const f = byMemory[memory];
    rows.push([
      `2. script CPU per video frame (video's share), ${memory}`,
      shareText(f),
      '<= 1.50x',
      f.videoShare < 0 ? UNRESOLVED : f.videoShare <= 1.5 * f.warmCopy,
    ]);
  }
  if (byMemory['policy-copy'])
    rows.push([
      '2. the same, policy-copy: every frame copied on the script thread (the road before)',
      shareText(byMemory['policy-copy']),
      '',
      null,
    ]);
  if (byMemory['pool-copy'])
    rows.push([
      "2. the same, pool filled on the script thread (the pool's road before)",
      shareText(byMemory['pool-copy']),
      '',
      null,
    ]);
  for (const memory of RECOMMENDED) {
    const f = byMemory[memory];
    rows.push([
      `3. audio p99 latency, meeting load, ${memory}`,
      duration(f.audioP99),
      '<= 0.5 ms',
      f.audioP99 <= 5e5,
    ]);
    rows.push([
      `3. video p50 latency, meeting load, ${memory}`,
      duration(f.videoP50),
      '<= 0.4 ms',
      f.videoP50 <= 4e5,
    ]);
  }
  if (byMemory['pool-copy'])
    rows.push([
      "3. video p50 latency, pool filled on the script thread (the pool's road before)",
      duration(byMemory['pool-copy'].videoP50),
      '',
      null,
    ]);
  rows.push([
    '4. 64 B script CPU per item, module/floor',
    `${ratio(floorRatio)} (floor ${duration(median(results.floor))})`,
    '<= 1.30x',
    floorRatio <= 1.3,
  ]);
  rows.push(['4. 64 B throughput, module/replica (guard)', ratio(guard), '>= 0.90x', guard >= 0.9]);
  rows.push([
    '5. 1 MiB throughput, module/oneCopy, allocator policy, transferable',
    judged
      ? `${ratio(largeRatio)}, ${transferable ? 'transferable' : 'not transferable'}`
      : 'no policy here',
    '>= 0.80x, transferable',
    judged && largeRatio >= 0.8 && transferable,
  ]);
  if (judged && large.moduleCopy && large.moduleCopy.length > 0)
    rows.push([
      '5. the same, module copying every payload on the script thread (the road before)',
      ratio(median(over(large, 'moduleCopy', 'oneCopy', 'bytesPerSec'))),
      '',
      null,
    ]);
  rows.push([
    `6. scale: largest rise of process CPU per payload, step to step`,
    `${ratio(rise)} (${cpu.map(duration).join(', ')})`,
    '<= 1.20x',
    rise <= 1.2,
  ]);
  rows.push([
    '6. scale: delivered of planned payloads, every step',
    delivered.map(percent).join(', '),
    '>= 95 %',
    delivered.every((d) => d >= 0.95),
  ]);
  rows.push([
    `6. scale: RSS per meeting at ${last.meetings} meetings`,
    bytes(rssPerMeeting),
    '<= 0.25 MB',
    rssPerMeeting <= 0.25e6,
  ]);
  const lib = medianFigures(Object.values(results.meetings).flat());
  rows.push([
    '7. library thread p99 per notification, meeting load (all runs)',
    `${duration(lib.libraryP99)} at load ${load.toFixed(1)}`,
    '<= 1 ms',
    lib.libraryP99 <= 1e6,
  ]);
  rows.push([
    `8. layer script CPU, for await/raw callback, ${sizeName(layerSmall)}`,
    ratio(layerRatio(layerSmall)),
    '<= 1.15x',
    layerRatio(layerSmall) <= 1.15,
  ]);
  rows.push(layerLargeRow(results.layer.get(layerLarge), exact(layerLarge)));
  for (const [size, lag, bound] of lagRows) {
    rows.push([
      `8. consumer lag at ${exact(size)}, frames delivered and not yet taken (most seen)`,
      String(lag),
      `<= ${bound} (the bound)`,
      lag <= bound,
    ]);
  }
  // A machine busy with other work says nothing about the module.
  const busy = load > results.cpus / 4;
  const verdict = (ok) => {
    if (ok === null) return '';
    if (busy || ok === UNRESOLVED) return 'not judged';
    return ok ? 'holds' : 'misses';
  };
  table(
    `Targets (medians over the repetitions and the meeting runs of this run; largest 1-minute load ` +
      `${load.toFixed(1)} on ${results.cpus} CPUs${busy ? ', above a quarter of them: not judged' : ''})`,
    ['target', 'this run', 'limit', 'verdict'],
    rows.map(([a, b, c, ok]) => [a, b, c, verdict(ok)]),
  );
}

function handlerFigures(nanos) {
  const [p50, p99, p999] = quantiles(nanos, [0.5, 0.99, 0.999]);
  return { handlerP50: p50, handlerP99: p99, handlerP999: p999 };
}

function latencyFigures(latencies) {
  const [p50, p99, p999] = quantiles(latencies, [0.5, 0.99, 0.999]);
  return { latencyP50: p50, latencyP99: p99, latencyP999: p999 };
}

// The 1 MiB runs before and after the allocator policy, in this process.
function policyLargeTable(before, after) {
  const rows = [];
  for (const [name, t] of [
    ['default', before],
    ['allocator policy', after],
  ]) {
    const paths = [...PATHS, 'moduleCopy'].filter((via) => t[via] && t[via].length > 0);
    for (const via of paths) {
      rows.push([
        name,
        via,
        spread(megabytes(pick(t[via], 'bytesPerSec')), si),
        spread(pick(t[via], 'cpuPerItem'), duration),
        via === 'module' ? pick(t[via], 'missed').join(' ') : '',
      ]);
    }
    for (const via of paths.filter((v) => v.startsWith('module')))
      rows.push([
        name,
        `${via}/oneCopy`,
        spread(over(t, via, 'oneCopy', 'bytesPerSec'), ratio),
        '',
        '',
      ]);
  }
  table(
    '1 MiB flat out, in the default memory configuration and then under setAllocatorPolicy() ' +
      '(MB/s; module/oneCopy: ratio of MB/s; moduleCopy: the module with large payloads neither adopted nor made ahead; ' +
      `missed: per run, of ${after.count || before.count} payloads, those that found no Buffer made ahead)`,
    ['memory', 'path', 'MB/s', 'script CPU/item', 'missed, per run'],
    rows,
  );
}

function print(results, plan) {
  throughputTable(results.throughput);
  transferTable(results.throughput, results.meetings);
  handlerTable(
    'Library thread per notification at 64 B, flat out ' +
      '(module: inside the handler; replica, oneCopy: copy and post)',
    results.throughput.get(64),
    PATHS,
  );
  handlerTable(
    `Library thread per notification at 64 B, paced at ${si(plan.paced.perSecond)} items/s`,
    results.paced,
    PACED,
  );
  pacedTable(results.paced, plan.paced);
  if (results.policyLarge.module.length > 0)
    policyLargeTable(results.throughput.get(1 << 20), results.policyLarge);
  layerTable(results.layer);
  meetingTable(results.meetings);
  scaleTable(results.scale);
  targets(results);
}

module.exports = {
  print,
  handlerFigures,
  latencyFigures,
  meetingFigures,
  shareText,
  layerLargeRow,
};
