'use strict';
// Writes H264 access units (Annex B) into an MP4 file as they arrive, and
// reads an MP4 file's video track back. The MP4 library (mediabunny) turns
// the Annex B units into the file's form and derives the decoder
// configuration from the first key frame's SPS and PPS.
const { load } = require('./libraries');
const { isKeyFrame, codecString } = require('./h264');

// The picture sizes of the resolutions the recorder asks for.
const SIZES = { SD: [640, 360], HD: [1280, 720], FHD: [1920, 1080], QHD: [2560, 1440] };

class Mp4Writer {
  // `resolution` one of SIZES; `fps` the frame rate asked for. `fragmented`:
  // a fragmented MP4 file, written a fragment (from a key frame on) at a time,
  // so a process that dies mid-recording leaves a file that plays up to its
  // last fragment; otherwise the index is written at the end.
  /**
   * @param {string} file @param {{ resolution: keyof typeof SIZES, fps: number }} format
   * @param {{ fragmented?: boolean }} [how]
   */
  constructor(file, { resolution, fps }, { fragmented = false } = {}) {
    this.file = file;
    this.fragmented = fragmented;
    this.fps = fps;
    this.width = SIZES[resolution][0];
    this.height = SIZES[resolution][1];
    this.mb = load('mediabunny');
    this.output = null;
    this.source = null;
    this.held = null; // the last unit, written once the next one gives its duration
    this.frames = 0;
    this.skipped = 0; // units before the first key frame: nothing can decode them
    this.end = 0; // seconds
  }

  async start(codec) {
    const mb = this.mb;
    // Fragmented: each fragment goes to the file as it is made, not in chunks of 16 MiB.
    const format = new mb.Mp4OutputFormat(this.fragmented ? { fastStart: 'fragmented' } : {});
    const target = new mb.FilePathTarget(this.file, this.fragmented ? { chunked: false } : {});
    this.output = new mb.Output({ format, target });
    this.source = new mb.EncodedVideoPacketSource('avc');
    // No frame rate: it would snap every timestamp to a multiple of a frame
    // (a desktop share that starts at 1.5 s would start at 2 s); each frame
    // stays at its stream timestamp.
    this.output.addVideoTrack(this.source);
    await this.output.start();
    this.meta = { decoderConfig: { codec, codedWidth: this.width, codedHeight: this.height } };
  }

  // Adds one access unit at `seconds` from the stream's start.
  async add(accessUnit, seconds) {
    const key = isKeyFrame(accessUnit);
    if (this.output === null) {
      const codec = key && codecString(accessUnit);
      if (!codec) {
        this.skipped++;
        return;
      }
      await this.start(codec);
    }
    if (this.held !== null && seconds <= this.held.seconds) return; // not after the last one: not kept
    await this.flush(seconds);
    this.held = { data: accessUnit, key, seconds };
  }

  // Writes the held unit, lasting until `until` seconds.
  async flush(until) {
    const held = this.held;
    if (held === null) return;
    this.held = null;
    const packet = new this.mb.EncodedPacket(
      held.data,
      held.key ? 'key' : 'delta',
      held.seconds,
      until - held.seconds,
    );
    await this.source.add(packet, this.frames === 0 ? this.meta : undefined);
    this.frames++;
    this.end = until;
  }

  // Writes the last unit (one frame time long) and completes the file.
  // Answers { file, frames, seconds }, or null when no key frame came.
  async close() {
    if (this.output === null) return null;
    if (this.held !== null) await this.flush(this.held.seconds + 1 / this.fps);
    await this.output.finalize();
    return { file: this.file, frames: this.frames, seconds: this.end };
  }
}

// Reads an MP4 file's video track: { codec, width, height, frames, seconds }.
async function readMp4(file) {
  const mb = load('mediabunny');
  const input = new mb.Input({ source: new mb.FilePathSource(file), formats: mb.ALL_FORMATS });
  try {
    const track = await input.getPrimaryVideoTrack();
    if (!track) throw new Error(`${file} has no video track`);
    const stats = await track.computePacketStats();
    return {
      codec: track.codec,
      width: track.displayWidth,
      height: track.displayHeight,
      frames: stats.packetCount,
      seconds: await input.computeDuration(),
    };
  } finally {
    input.dispose();
  }
}

module.exports = { SIZES, Mp4Writer, readMp4 };
