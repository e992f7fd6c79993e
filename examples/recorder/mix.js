'use strict';
// Mixes WAV tracks of 16-bit PCM of one format and length into one WAV file:
// the sum of the samples, clipped to 16 bits. Reads the tracks in chunks, and
// lets the event loop turn after each: a long meeting's mix takes many seconds,
// in which a process's timers (a job queue's lock renewals, progress) go on.
const fs = require('node:fs');
const { setImmediate: turn } = require('node:timers/promises');
const { WavWriter } = require('../wav-writer');

const HEADER = 44;
const CHUNK = 64 * 1024;

async function mixTracks(files, output, sampleRate, channels) {
  const out = new WavWriter(output, sampleRate, channels);
  const inputs = [];
  try {
    for (const file of files)
      inputs.push({ fd: fs.openSync(file, 'r'), size: fs.statSync(file).size - HEADER });
    const length = Math.max(0, ...inputs.map((i) => i.size));
    const sums = new Int32Array(CHUNK / 2);
    const buffer = Buffer.alloc(CHUNK);
    for (let offset = 0; offset < length; offset += CHUNK) {
      const bytes = Math.min(CHUNK, length - offset);
      sums.fill(0);
      for (const input of inputs) {
        const got = fs.readSync(input.fd, buffer, 0, bytes, HEADER + offset);
        for (let i = 0; i + 1 < got; i += 2) sums[i >> 1] += buffer.readInt16LE(i);
      }
      const mixed = Buffer.alloc(bytes);
      for (let i = 0; i + 1 < bytes; i += 2)
        mixed.writeInt16LE(Math.max(-32768, Math.min(32767, sums[i >> 1])), i);
      out.write(mixed);
      await turn();
    }
  } finally {
    for (const input of inputs) fs.closeSync(input.fd);
    out.close();
  }
  return { file: output, bytes: out.bytes };
}

module.exports = { mixTracks };
