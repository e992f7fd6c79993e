'use strict';
// One WAV track per participant on the stream's common timeline: each file
// starts at the stream's start (the first media timestamp seen), each frame
// goes where its timestamp says, and silence fills what no frame covered.
// Closing pads every track to the same end, so that the files line up.
const { WavWriter } = require('../wav-writer');

class TrackSet {
  // `fileFor(userId, userName)` names the file of a new participant's track.
  constructor({ sampleRate, channels, fileFor }) {
    this.sampleRate = sampleRate;
    this.channels = channels;
    this.fileFor = fileFor;
    this.origin = undefined; // the stream's start, a timestamp in ms
    this.tracks = new Map(); // userId -> WavWriter
    this.frameBytes = 2 * channels;
  }

  // Notes a media timestamp of any kind: the first one is the stream's start.
  seen(timestamp) {
    if (this.origin === undefined) this.origin = timestamp;
  }

  // The sample frame where a timestamp falls, counted from the stream's start.
  position(timestamp) {
    return Math.max(0, Math.round(((timestamp - this.origin) * this.sampleRate) / 1000));
  }

  // Places one frame of 16-bit PCM of a participant at its timestamp.
  add(userId, userName, timestamp, pcm) {
    this.seen(timestamp);
    let track = this.tracks.get(userId);
    if (!track) {
      track = new WavWriter(this.fileFor(userId, userName), this.sampleRate, this.channels);
      this.tracks.set(userId, track);
    }
    const at = this.position(timestamp);
    const written = track.bytes / this.frameBytes;
    // Up to a millisecond early or late is the timestamps' rounding: no gap, no overlap.
    const slack = Math.ceil(this.sampleRate / 1000);
    if (at > written + slack) {
      track.silence((at - written) * this.frameBytes);
    } else if (at < written - slack) {
      // Overlaps what is written: keep only the part after it.
      const skip = (written - at) * this.frameBytes;
      if (skip >= pcm.length) return;
      pcm = pcm.subarray(skip);
    }
    track.write(pcm);
  }

  // Pads every track with silence to the longest one (at least `endTimestamp`
  // when given) and closes them; answers the files.
  close(endTimestamp) {
    let end = 0;
    for (const track of this.tracks.values()) end = Math.max(end, track.bytes);
    if (endTimestamp !== undefined && this.origin !== undefined) {
      end = Math.max(end, this.position(endTimestamp) * this.frameBytes);
    }
    for (const track of this.tracks.values()) {
      if (track.bytes < end) track.silence(end - track.bytes);
      track.close();
    }
    return [...this.tracks.values()].map((t) => ({ file: t.file, bytes: t.bytes }));
  }
}

module.exports = { TrackSet };
