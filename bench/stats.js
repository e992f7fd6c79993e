'use strict';
// Order statistics and number formatting for the benchmark's tables.

// The q-quantile by nearest rank (q = 0.5, 0.99, ...), of an unsorted array.
function quantiles(values, qs) {
  const sorted = Float64Array.from(values).sort();
  const n = sorted.length;
  return qs.map((q) =>
    n === 0 ? NaN : sorted[Math.min(n - 1, Math.max(0, Math.ceil(q * n) - 1))],
  );
}

// Median, min and max of one figure over the repetitions.
function summary(values) {
  const sorted = Float64Array.from(values).sort();
  return { median: quantiles(sorted, [0.5])[0], min: sorted[0], max: sorted[sorted.length - 1] };
}

// 1234567 -> "1.23 M"; 0.5 -> "0.500"
function si(x) {
  if (!Number.isFinite(x)) return String(x);
  const units = [
    [1e9, ' G'],
    [1e6, ' M'],
    [1e3, ' k'],
  ];
  for (const [scale, unit] of units)
    if (Math.abs(x) >= scale) return (x / scale).toPrecision(3) + unit;
  return x.toPrecision(3);
}

// Nanoseconds as ns, µs or ms with three significant digits; a negative
// figure (a difference of two measurements) keeps its sign in the same units.
function duration(ns) {
  if (!Number.isFinite(ns)) return String(ns);
  const size = Math.abs(ns);
  if (size >= 1e6) return (ns / 1e6).toPrecision(3) + ' ms';
  if (size >= 1e3) return (ns / 1e3).toPrecision(3) + ' µs';
  return ns.toPrecision(3) + ' ns';
}

function ratio(x) {
  if (!Number.isFinite(x)) return String(x);
  return (Math.abs(x) >= 0.1 ? x.toFixed(2) : x.toPrecision(2)) + 'x';
}

// "median [min – max]" in the given format.
function spread(values, format) {
  const s = summary(values);
  return `${format(s.median)} [${format(s.min)} – ${format(s.max)}]`;
}

// Two paths' script CPU per item compared at the same number of payloads that
// missed the Buffers made ahead: each run is a point (missed, cpuPerItem), one
// line per path with a slope common to both (each miss costs the same second
// copy whichever path took it), and the figure is the ratio of the two lines
// at the mean misses of all runs (where the lines rest on data, not on an
// extrapolation). Answers that ratio, the cost per missed payload, the misses
// compared at, and each path's cost there; NaN when a line is not positive.
function atEqualMisses(runs, reference) {
  const mean = (xs) => xs.reduce((a, x) => a + x, 0) / xs.length;
  let sxy = 0;
  let sxx = 0;
  const lines = [runs, reference].map((rs) => {
    const mx = mean(rs.map((r) => r.missed));
    const my = mean(rs.map((r) => r.cpuPerItem));
    for (const r of rs) {
      sxy += (r.missed - mx) * (r.cpuPerItem - my);
      sxx += (r.missed - mx) ** 2;
    }
    return { mx, my };
  });
  const perMiss = sxx > 0 ? sxy / sxx : 0;
  const missed = mean([...runs, ...reference].map((r) => r.missed));
  const [path, ref] = lines.map((l) => l.my + perMiss * (missed - l.mx));
  return { ratio: ref > 0 && path > 0 ? path / ref : NaN, perMiss, missed, path, reference: ref };
}

function sizeName(bytes) {
  if (bytes >= 1 << 20 && bytes % (1 << 20) === 0) return `${bytes / (1 << 20)} MiB`;
  if (bytes >= 1 << 10 && bytes % (1 << 10) === 0) return `${bytes / (1 << 10)} KiB`;
  if (bytes >= 1e6) return `${(bytes / 1e6).toPrecision(3)} MB`;
  return `${bytes} B`;
}

module.exports = {
  atEqualMisses,
  quantiles,
  summary,
  si,
  duration,
  ratio,
  spread,
  sizeName,
};
