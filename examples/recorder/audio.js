'use strict';
// The audio the recorder asks of the stream, and its frames turned into
// 16-bit PCM: L16 frames are PCM already; OPUS frames are Opus packets of
// 48 kHz audio, decoded by libopus (opusscript), one decoder per participant
// since each participant's packets come from an encoder of their own.
const { load } = require('./libraries');

const FORMATS = /** @type {const} */ ({
  L16: { codec: 'L16', sampleRate: 16000, channels: 1, frameMs: 20 },
  OPUS: { codec: 'OPUS', sampleRate: 48000, channels: 1, frameMs: 20 },
});

class AudioDecoder {
  constructor(codec) {
    this.format = FORMATS[codec];
    this.opus = codec === 'OPUS' ? load('opusscript') : null;
    this.decoders = new Map(); // userId -> { decoder, at }: an Opus decoder and its last frame's timestamp
    this.failed = 0; // packets that did not decode
  }

  // The PCM of one frame of a participant at `timestamp` (ms), or null when it
  // does not decode. After a gap (a connection that dropped, say) the packets
  // may come from a new encoder: a new decoder takes them.
  pcm(userId, data, timestamp) {
    if (this.opus === null) return data;
    const OpusScript = this.opus;
    let entry = this.decoders.get(userId);
    if (entry && timestamp - entry.at > 2 * this.format.frameMs) {
      entry.decoder.delete();
      entry = undefined;
    }
    if (!entry) {
      entry = {
        decoder: new OpusScript(
          this.format.sampleRate,
          this.format.channels,
          OpusScript.Application.VOIP,
        ),
        at: timestamp,
      };
      this.decoders.set(userId, entry);
    }
    entry.at = timestamp;
    try {
      return entry.decoder.decode(data);
    } catch {
      this.failed++;
      return null;
    }
  }

  close() {
    for (const { decoder } of this.decoders.values()) decoder.delete();
    this.decoders.clear();
  }
}

module.exports = { FORMATS, AudioDecoder };
