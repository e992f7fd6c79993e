'use strict';
// The benchmark's tables and the targets, from the figures of all repetitions.
const { quantiles, summary, si, duration, ratio, spread, sizeName } = require('./stats');

const MB = 1e6;
const PATHS = ['module', 'replica'];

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

// Module over replica for one figure, run by run.
function moduleOverReplica(byPath, key) {
  return paired(pick(byPath.module, key), pick(byPath.replica, key));
}

function megabytes(bytesPerSec) {
  return bytesPerSec.map((x) => x / MB);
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
    rows.push([name, 'memcpy', '', spread(megabytes(t.memcpy), si), '']);
    rows.push([name, 'module/replica', spread(moduleOverReplica(t, 'itemsPerSec'), ratio), '',
      spread(moduleOverReplica(t, 'cpuPerItem'), ratio)]);
    for (const via of PATHS)
      rows.push([name, `${via}/memcpy`, '', spread(paired(pick(t[via], 'bytesPerSec'), t.memcpy), ratio), '']);
  }
  table('Throughput, flat out: median [min – max] over the repetitions (MB = 10^6 bytes)',
    ['payloads', 'path', 'items/s', 'MB/s', 'script CPU/item'], rows);
}

function handlerTable(title, byPath) {
  const keys = ['handlerP50', 'handlerP99', 'handlerP999'];
  const rows = PATHS.map((via) => [via, ...keys.map((k) => spread(pick(byPath[via], k), duration))]);
  rows.push(['module/replica', ...keys.map((k) => spread(moduleOverReplica(byPath, k), ratio))]);
  table(title, ['path', 'p50', 'p99', 'p99.9'], rows);
}

function pacedTable(paced, plan) {
  const keys = ['latencyP50', 'latencyP99', 'latencyP999', 'cpuPerItem'];
  const rows = PATHS.map((via) => [via, ...keys.map((k) => spread(pick(paced[via], k), duration))]);
  rows.push(['module/replica', ...keys.map((k) => spread(moduleOverReplica(paced, k), ratio))]);
  table(`Paced at ${si(plan.perSecond)} items/s, ${sizeName(plan.size)} x ${si(plan.count)}: ` +
    'stamp to script function, and script-thread CPU per item',
    ['path', 'latency p50', 'latency p99', 'latency p99.9', 'script CPU/item'], rows);
}

function targets(results) {
  const median = (xs) => summary(xs).median;
  const small = results.throughput.get(64);
  const large = results.throughput.get(1 << 20);
  const below = (limit) => (x) => x <= limit;
  const above = (limit) => (x) => x >= limit;
  const checks = [
    { figure: '64 B throughput, module/replica', format: ratio,
      value: median(moduleOverReplica(small, 'itemsPerSec')),
      target: '>= 1.00x', holds: above(1.0), stretch: '1.30x', stretchHolds: above(1.3) },
    { figure: '1 MiB throughput, module/memcpy', format: ratio,
      value: median(paired(pick(large.module, 'bytesPerSec'), large.memcpy)),
      target: '>= 0.30x', holds: above(0.30), stretch: '0.45x', stretchHolds: above(0.45) },
    { figure: 'handler p99 at 64 B, flat out', format: duration,
      value: median(pick(small.module, 'handlerP99')), target: '<= 5 µs', holds: below(5000) },
    { figure: 'paced p99 latency', format: duration,
      value: median(pick(results.paced.module, 'latencyP99')), target: '<= 1 ms', holds: below(1e6) },
    { figure: 'paced script CPU/item, module/replica', format: ratio,
      value: median(moduleOverReplica(results.paced, 'cpuPerItem')), target: '<= 1.20x', holds: below(1.2) },
  ];
  const verdict = (ok) => (ok ? 'holds' : 'misses');
  const rows = checks.map((c) => [c.figure, c.format(c.value), c.target, verdict(c.holds(c.value)),
    c.stretch ? `${c.stretch}: ${verdict(c.stretchHolds(c.value))}` : '']);
  table('Targets (information only; medians of this run)',
    ['figure', 'median', 'target', 'this run', 'stretch'], rows);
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
  handlerTable('Library thread per notification at 64 B, flat out ' +
    '(module: inside the handler; replica: copy and post)', results.throughput.get(64));
  handlerTable(`Library thread per notification at 64 B, paced at ${si(plan.paced.perSecond)} items/s`,
    results.paced);
  pacedTable(results.paced, plan.paced);
  targets(results);
}

module.exports = { print, handlerFigures, latencyFigures };
