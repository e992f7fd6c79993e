'use strict';
// What a media frame holds, from the format asked for at the join and, where
// only the payload can tell, from the payload itself: an Opus packet's
// duration (its TOC byte), whether an H264 access unit holds an IDR slice.

// The picture sizes of the resolutions, by VideoResolution name.
const SIZES = { SD: [640, 360], HD: [1280, 720], FHD: [1920, 1080], QHD: [2560, 1440] };

// Sample rates the compressed codecs carry whatever the record says.
const CODEC_RATE = { G711: 8000, G722: 16000, OPUS: 48000 };
const RATE_OF_CODE = [8000, 16000, 32000, 48000];

function nameOf(enumeration, code) {
  return Object.keys(enumeration).find((k) => enumeration[k] === code);
}

// The fields every audio frame of the join's parameter record gets, and how to
// count its samples per channel (null for a codec that has no count).
function audioFormat(vlox, params) {
  const codec = nameOf(vlox.AudioCodec, params.codec);
  const sampleRate = CODEC_RATE[codec] || RATE_OF_CODE[params.sampleRate] || 16000;
  const channels = params.channel === vlox.AudioChannel.STEREO ? 2 : 1;
  let samples;
  if (codec === 'L16') samples = (data) => Math.floor(data.length / (2 * channels));
  else if (codec === 'G711') samples = (data) => Math.floor(data.length / channels);
  else if (codec === 'G722')
    samples = (data) => Math.floor((2 * data.length) / channels); // 64 kbit/s: 4 bits a sample
  else if (codec === 'OPUS') samples = opusSamples;
  else samples = null;
  // `always`: samples() has a count for every frame (PCM and the fixed-rate
  // codecs); an Opus packet too short to say has none.
  return {
    fields: { codec, sampleRate, channels },
    samples,
    always: samples !== null && codec !== 'OPUS',
  };
}

// Samples per channel at 48 kHz of one Opus packet, from its TOC byte (the
// frame duration of its configuration) and its frame count; undefined for a
// packet too short to say.
function opusSamples(data) {
  if (data.length < 1) return undefined;
  const toc = data[0];
  const config = toc >> 3;
  let tenthsOfMs; // a frame's duration in 0.1 ms
  if (config < 12)
    tenthsOfMs = [100, 200, 400, 600][config & 3]; // SILK
  else if (config < 16)
    tenthsOfMs = [100, 200][config & 1]; // hybrid
  else tenthsOfMs = [25, 50, 100, 200][config & 3]; // CELT
  const code = toc & 3;
  let frames = code === 0 ? 1 : 2;
  if (code === 3) {
    if (data.length < 2) return undefined;
    frames = data[1] & 0x3f;
  }
  return (frames * tenthsOfMs * 48) / 10;
}

// Whether an H264 access unit in Annex B form holds an IDR slice (NAL type 5).
function hasIdr(data) {
  for (let i = 0; i + 3 < data.length; i++) {
    if (data[i] === 0 && data[i + 1] === 0 && data[i + 2] === 1) {
      if ((data[i + 3] & 0x1f) === 5) return true;
      i += 2;
    }
  }
  return false;
}

// The fields of every picture of the join's video or desktop-share record.
function pictureFormat(vlox, params) {
  const codec = nameOf(vlox.VideoCodec, params.codec);
  const [width, height] = SIZES[nameOf(vlox.VideoResolution, params.resolution)] || SIZES.SD;
  return { fields: { codec, width, height }, keyFrame: codec === 'H264' ? hasIdr : () => true };
}

// Turns the arguments of a media callback (data, timestamp, userName,
// userId) into a frame of `kind`; `format` is
// the kind's audioFormat or pictureFormat (null for transcript).
function frameMaker(kind, format, mixed) {
  if (kind === 'audio') {
    const { codec, sampleRate, channels } = format.fields;
    const samples = format.samples;
    // Where every frame has the same fields, one literal makes it whole: a
    // field added after the literal changes each frame's shape on the way.
    if (format.always)
      return (data, timestamp, userName, userId) => ({
        data,
        timestamp,
        userId: mixed ? null : userId,
        userName: mixed ? null : userName,
        codec,
        sampleRate,
        channels,
        samplesPerChannel: samples(data),
      });
    if (samples === null)
      return (data, timestamp, userName, userId) => ({
        data,
        timestamp,
        userId: mixed ? null : userId,
        userName: mixed ? null : userName,
        codec,
        sampleRate,
        channels,
      });
    return (data, timestamp, userName, userId) => {
      const frame = {
        data,
        timestamp,
        userId: mixed ? null : userId,
        userName: mixed ? null : userName,
        codec,
        sampleRate,
        channels,
      };
      const perChannel = samples(data);
      if (perChannel !== undefined) frame.samplesPerChannel = perChannel;
      return frame;
    };
  }
  if (kind === 'transcript') {
    return (data, timestamp, userName, userId) => ({
      data,
      timestamp,
      userId,
      userName,
      text: data.toString('utf8'),
    });
  }
  const { codec, width, height } = format.fields;
  return (data, timestamp, userName, userId) => ({
    data,
    timestamp,
    userId,
    userName,
    codec,
    width,
    height,
    keyFrame: format.keyFrame(data),
  });
}

module.exports = { audioFormat, pictureFormat, frameMaker, opusSamples, hasIdr };
