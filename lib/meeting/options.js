'use strict';
// Join options in human units, turned into the Client's parameter records.
// Only what has no code at all is refused here; every rule on the records
// themselves is the core's, and its messages come through unchanged.
const { VloxError, CODES } = require('./errors');

const POLICIES = ['drop-oldest', 'drop-newest', 'error'];
const MiB = 1024 * 1024;

// The bound of a consumer that sets none, per kind. Audio and transcript are
// never dropped unless asked: their consumers fail instead (policy 'error').
const DEFAULT_BOUNDS = Object.freeze({
  audio: Object.freeze({ maxBytes: 64 * MiB, policy: 'error' }),
  video: Object.freeze({ maxBytes: 16 * MiB, policy: 'drop-oldest' }),
  deskshare: Object.freeze({ maxBytes: 16 * MiB, policy: 'drop-oldest' }),
  transcript: Object.freeze({ maxBytes: 4 * MiB, policy: 'error' }),
});

const AUDIO_DEFAULTS = { codec: 'L16', sampleRate: 16000, channels: 1, frameMs: 20, streams: 'separate' };
const VIDEO_DEFAULTS = { codec: 'JPG', resolution: 'HD', fps: 2, view: 'active-speaker' };
const DESKSHARE_DEFAULTS = { codec: 'JPG', resolution: 'HD', fps: 1 };

function invalid(message) {
  return new VloxError(CODES.INVALID_PARAMS, message);
}

// A name of an enumeration (any case) or one of its codes.
function enumValue(enumeration, value, what) {
  if (typeof value === 'number' && Object.values(enumeration).includes(value)) return value;
  if (typeof value === 'string') {
    const key = Object.keys(enumeration).find((k) => k === value.toUpperCase());
    if (key !== undefined) return enumeration[key];
  }
  throw invalid(`${what} must be one of ${Object.keys(enumeration).join(', ')} (got ${String(value)})`);
}

function positiveInteger(value, what) {
  if (!Number.isInteger(value) || value <= 0) throw invalid(`${what} must be a positive integer (got ${String(value)})`);
  return value;
}

function section(value, name, defaults) {
  if (value === undefined || value === false) return null;
  if (value === true) return { ...defaults };
  if (value === null || typeof value !== 'object') throw invalid(`${name} must be true, false or an object`);
  return { ...defaults, ...value };
}

// A consumer's bound: { maxBytes, policy } over the defaults given.
function readBound(options, defaults, what) {
  const o = options || {};
  const maxBytes = o.maxBytes === undefined ? defaults.maxBytes : o.maxBytes;
  const policy = o.policy === undefined ? defaults.policy : o.policy;
  if (!(maxBytes === Infinity || (Number.isInteger(maxBytes) && maxBytes > 0))) {
    throw invalid(`${what}maxBytes must be a positive integer or Infinity (got ${String(maxBytes)})`);
  }
  if (!POLICIES.includes(policy)) throw invalid(`${what}policy must be one of ${POLICIES.join(', ')} (got ${String(policy)})`);
  return { maxBytes, policy };
}

const SAMPLE_RATES = new Map([[8000, 'SR_8K'], [16000, 'SR_16K'], [32000, 'SR_32K'], [48000, 'SR_48K']]);
const AUDIO_STREAMS = { mixed: 'AUDIO_MIXED_STREAM', separate: 'AUDIO_MULTI_STREAMS' };
const VIDEO_VIEWS = {
  'active-speaker': 'VIDEO_SINGLE_ACTIVE_STREAM',
  speaker: 'VIDEO_MIXED_SPEAKER_VIEW',
  gallery: 'VIDEO_MIXED_GALLERY_VIEW',
};
const CODEC_ALIASES = { JPEG: 'JPG' };

function audioParams(vlox, a) {
  const rateName = SAMPLE_RATES.get(a.sampleRate);
  if (rateName === undefined) {
    throw invalid(`audio.sampleRate must be one of ${[...SAMPLE_RATES.keys()].join(', ')} Hz (got ${String(a.sampleRate)})`);
  }
  if (a.channels !== 1 && a.channels !== 2) throw invalid(`audio.channels must be 1 or 2 (got ${String(a.channels)})`);
  if (!(a.streams in AUDIO_STREAMS)) throw invalid(`audio.streams must be 'separate' or 'mixed' (got ${String(a.streams)})`);
  const frameMs = positiveInteger(a.frameMs, 'audio.frameMs');
  return {
    contentType: vlox.AudioContentType.RAW_AUDIO,
    codec: enumValue(vlox.AudioCodec, a.codec, 'audio.codec'),
    sampleRate: vlox.AudioSampleRate[rateName],
    channel: a.channels === 2 ? vlox.AudioChannel.STEREO : vlox.AudioChannel.MONO,
    dataOpt: vlox.AudioDataOption[AUDIO_STREAMS[a.streams]],
    duration: frameMs,
    frameSize: frameMs * (a.sampleRate / 1000),
  };
}

function pictureParams(vlox, v, name) {
  const codec = typeof v.codec === 'string' ? CODEC_ALIASES[v.codec.toUpperCase()] || v.codec : v.codec;
  if (typeof v.fps !== 'number' || !Number.isInteger(v.fps)) throw invalid(`${name}.fps must be an integer (got ${String(v.fps)})`);
  return {
    contentType: vlox.VideoContentType.RAW_VIDEO,
    codec: enumValue(vlox.VideoCodec, codec, `${name}.codec`),
    resolution: enumValue(vlox.VideoResolution, v.resolution, `${name}.resolution`),
    fps: v.fps,
  };
}

function videoParams(vlox, v) {
  if (!(v.view in VIDEO_VIEWS)) throw invalid(`video.view must be one of ${Object.keys(VIDEO_VIEWS).join(', ')} (got ${String(v.view)})`);
  return { ...pictureParams(vlox, v, 'video'), dataOpt: vlox.VideoDataOption[VIDEO_VIEWS[v.view]] };
}

function requiredString(options, key) {
  const value = options[key];
  if (typeof value !== 'string') throw invalid(`${key} must be a string (got ${typeof value})`);
  return value;
}

// Reads Meeting.join's options. Throws ERR_VLOX_INVALID_PARAMS.
function readJoinOptions(vlox, options) {
  if (options === null || typeof options !== 'object') throw invalid('options must be an object');
  const join = ['uuid', 'streamId', 'signature', 'url'].map((key) => requiredString(options, key));
  const audio = section(options.audio, 'audio', AUDIO_DEFAULTS);
  const video = section(options.video, 'video', VIDEO_DEFAULTS);
  const deskshare = section(options.deskshare, 'deskshare', DESKSHARE_DEFAULTS);
  const transcript = section(options.transcript, 'transcript', {});
  const timeout = options.timeout === undefined ? 30000 : options.timeout;
  if (!(timeout === Infinity || (typeof timeout === 'number' && timeout >= 0 && Number.isFinite(timeout)))) {
    throw invalid(`timeout must be a number of milliseconds or Infinity (got ${String(timeout)})`);
  }
  const pollInterval = options.pollInterval === undefined ? 10 : options.pollInterval;
  if (!(typeof pollInterval === 'number' && pollInterval >= 0 && Number.isFinite(pollInterval))) {
    throw invalid(`pollInterval must be a number of milliseconds (got ${String(pollInterval)})`);
  }
  const signal = options.signal;
  if (signal !== undefined && !(signal && typeof signal.aborted === 'boolean' && typeof signal.addEventListener === 'function')) {
    throw invalid('signal must be an AbortSignal');
  }
  const events = (options.events || []).map((e) => enumValue(vlox.EventType, e, 'events[]'));
  const kinds = { audio, video, deskshare, transcript };
  const bounds = {};
  for (const [kind, s] of Object.entries(kinds)) {
    if (s) bounds[kind] = readBound(s, DEFAULT_BOUNDS[kind], `${kind}.`);
  }
  return {
    join,
    params: {
      audio: audio && audioParams(vlox, audio),
      video: video && videoParams(vlox, video),
      deskshare: deskshare && pictureParams(vlox, deskshare, 'deskshare'),
    },
    kinds: Object.keys(kinds).filter((k) => kinds[k]),
    bounds,
    timeout,
    pollInterval,
    signal,
    events,
  };
}

module.exports = { readJoinOptions, readBound, DEFAULT_BOUNDS, POLICIES };
