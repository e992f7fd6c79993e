'use strict';
// The level of a WAV track of 16-bit PCM over time, for the report: its RMS
// in dBFS (of the first channel) per window (a few hundred windows, however long the track), read in
// chunks; and the spans in which it is loud, which is when its participant
// speaks where the stream sent no active-speaker events.
const fs = require('node:fs');

const CHUNK = 1 << 20;
const FLOOR = -90; // dBFS of a silent window

// The format of a WAV file as the recorder writes it (one 44-byte header).
function wavFormat(fd) {
  const h = Buffer.alloc(44);
  if (
    fs.readSync(fd, h, 0, 44, 0) < 44 ||
    h.toString('latin1', 0, 4) !== 'RIFF' ||
    h.toString('latin1', 8, 12) !== 'WAVE' ||
    h.readUInt16LE(34) !== 16
  )
    return null;
  return { channels: h.readUInt16LE(22) || 1, sampleRate: h.readUInt32LE(24) || 1 };
}

// { windowMs, db, durationMs } of a WAV file, or null when it is not one.
function trackLevel(file, { windows = 600, minWindowMs = 50 } = {}) {
  const fd = fs.openSync(file, 'r');
  try {
    const format = wavFormat(fd);
    if (!format) return null;
    const frameBytes = 2 * format.channels;
    const frames = Math.floor((fs.fstatSync(fd).size - 44) / frameBytes);
    const durationMs = (frames * 1000) / format.sampleRate;
    const perWindow = Math.max(
      1,
      Math.ceil((format.sampleRate * minWindowMs) / 1000),
      Math.ceil(frames / windows),
    );
    const db = [];
    const buffer = Buffer.alloc(CHUNK - (CHUNK % frameBytes));
    // The chunk's samples in place (WAV is little-endian, as x86 and ARM Linux are).
    const samples = new Int16Array(buffer.buffer, buffer.byteOffset, buffer.length / 2);
    const step = format.channels;
    let sum = 0;
    let count = 0;
    const flush = () => {
      db.push(
        sum > 0
          ? Math.max(FLOOR, Math.round(10 * Math.log10(sum / count / (32768 * 32768))))
          : FLOOR,
      );
      sum = 0;
      count = 0;
    };
    for (
      let offset = 44, got;
      (got = fs.readSync(fd, buffer, 0, buffer.length, offset)) > 0;
      offset += got
    ) {
      const end = got - (got % frameBytes);
      for (let i = 0; i < end / 2; i += step) {
        const v = samples[i];
        sum += v * v;
        if (++count === perWindow) flush();
      }
    }
    if (count > 0) flush();
    return { windowMs: (perWindow * 1000) / format.sampleRate, db, durationMs };
  } finally {
    fs.closeSync(fd);
  }
}

// The spans [from, to] in ms where a level is within `range` dB of its loudest
// window (and above `floor`), joined across pauses shorter than `bridgeMs`.
function loudSpans(level, { range = 12, floor = -50, bridgeMs = 300 } = {}) {
  const peak = Math.max(FLOOR, ...level.db);
  const threshold = Math.max(floor, peak - range);
  const spans = [];
  level.db.forEach((db, i) => {
    if (db < threshold) return;
    const from = i * level.windowMs;
    const to = Math.min(level.durationMs, from + level.windowMs);
    const last = spans[spans.length - 1];
    if (last && from - last[1] < bridgeMs) last[1] = to;
    else spans.push([from, to]);
  });
  return spans;
}

module.exports = { trackLevel, loudSpans, FLOOR };
