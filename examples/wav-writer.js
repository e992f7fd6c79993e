'use strict';
// Writes 16-bit PCM to a WAV file as frames arrive. The sizes in the header
// follow the data once a second of audio and when the file is closed, so a
// process that dies mid-recording (SIGKILL, a lost machine) leaves a file that
// plays up to its last second. The file appears with its header (written
// beside it, then renamed), never empty.
const fs = require('node:fs');

class WavWriter {
  constructor(file, sampleRate, channels) {
    this.file = file;
    this.bytes = 0;
    this.sampleRate = sampleRate;
    this.channels = channels;
    this.headed = 0; // the data bytes the header on disk counts
    this.second = sampleRate * channels * 2;
    const fresh = `${file}.new`;
    fs.writeFileSync(fresh, this.header(0));
    fs.renameSync(fresh, file);
    this.fd = fs.openSync(file, 'r+');
  }

  header(dataBytes) {
    const h = Buffer.alloc(44);
    h.write('RIFF', 0, 'ascii');
    h.writeUInt32LE(36 + dataBytes, 4);
    h.write('WAVE', 8, 'ascii');
    h.write('fmt ', 12, 'ascii');
    h.writeUInt32LE(16, 16); // PCM format chunk size
    h.writeUInt16LE(1, 20); // PCM
    h.writeUInt16LE(this.channels, 22);
    h.writeUInt32LE(this.sampleRate, 24);
    h.writeUInt32LE(this.sampleRate * this.channels * 2, 28);
    h.writeUInt16LE(this.channels * 2, 32);
    h.writeUInt16LE(16, 34);
    h.write('data', 36, 'ascii');
    h.writeUInt32LE(dataBytes, 40);
    return h;
  }

  write(frame) {
    fs.writeSync(this.fd, frame, 0, frame.length, 44 + this.bytes);
    this.bytes += frame.length;
    if (this.bytes - this.headed >= this.second) this.sync();
  }

  // Writes the header with the sizes of the data written so far.
  sync() {
    fs.writeSync(this.fd, this.header(this.bytes), 0, 44, 0);
    this.headed = this.bytes;
  }

  // Appends `bytes` bytes of silence.
  silence(bytes) {
    const zeros = Buffer.alloc(Math.min(bytes, 1 << 16));
    for (let left = bytes; left > 0; left -= zeros.length)
      this.write(left < zeros.length ? zeros.subarray(0, left) : zeros);
  }

  close() {
    this.sync();
    fs.closeSync(this.fd);
  }
}

module.exports = { WavWriter };
