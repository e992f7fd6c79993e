'use strict';
// Join options in human units, turned into the Client's parameter records.
// The rules a user can break in these units (a codec with a rate it does not
// have, a frame rate its codec cannot give) are checked here and named in the
// user's terms; the core checks the records again, and a refusal of its own
// comes through with its message unchanged.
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

// The sample rate is the codec's own unless given: see CODEC_RATES.
const AUDIO_DEFAULTS = { codec: 'L16', channels: 1, frameMs: 20, streams: 'separate' };
const VIDEO_DEFAULTS = { codec: 'JPG', resolution: 'HD', fps: 2, view: 'active-speaker' };
const DESKSHARE_DEFAULTS = { codec: 'JPG', resolution: 'HD', fps: 1 };

function invalid(message) {
  return new VloxError(CODES.INVALID_PARAMS, message);
}

// A name of an enumeration (any case) or one of its codes. UNDEFINED names no
// choice: it is neither offered nor taken.
function enumValue(enumeration, value, what) {
  const names = Object.keys(enumeration).filter((k) => k !== 'UNDEFINED');
  if (typeof value === 'number') {
    const name = names.find((k) => enumeration[k] === value);
    if (name !== undefined) return enumeration[name];
  }
  if (typeof value === 'string') {
    const name = names.find((k) => k === value.toUpperCase());
    if (name !== undefined) return enumeration[name];
  }
  throw invalid(`${what} must be one of ${names.join(', ')} (got ${String(value)})`);
}

// The name of a code of an enumeration, for messages.
function nameOf(enumeration, code) {
  return Object.keys(enumeration).find((k) => enumeration[k] === code);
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

// The sample rates (Hz) each audio codec carries, the first its default.
// G.711 is 8 kHz and G.722 16 kHz audio by definition; Opus packets are
// 48 kHz audio; PCM comes at any rate the stream offers.
const CODEC_RATES = { L16: [16000, 8000, 32000, 48000], G711: [8000], G722: [16000], OPUS: [48000] };

function audioParams(vlox, a) {
  const codec = enumValue(vlox.AudioCodec, a.codec, 'audio.codec');
  const codecName = nameOf(vlox.AudioCodec, codec);
  const rates = CODEC_RATES[codecName] || [...SAMPLE_RATES.keys()];
  const sampleRate = a.sampleRate === undefined ? rates[0] : a.sampleRate;
  const rateName = SAMPLE_RATES.get(sampleRate);
  if (rateName === undefined) {
    throw invalid(`audio.sampleRate must be one of ${[...SAMPLE_RATES.keys()].join(', ')} Hz (got ${String(sampleRate)})`);
  }
  if (!rates.includes(sampleRate)) {
    const allowed = rates.length === 1 ? `only ${rates[0]} Hz` : `${rates.join(', ')} Hz`;
    throw invalid(`audio.sampleRate ${sampleRate} does not go with codec ${codecName}: ${codecName} carries ${allowed}`);
  }
  if (a.channels !== 1 && a.channels !== 2) throw invalid(`audio.channels must be 1 or 2 (got ${String(a.channels)})`);
  if (!(a.streams in AUDIO_STREAMS)) throw invalid(`audio.streams must be 'separate' or 'mixed' (got ${String(a.streams)})`);
  const frameMs = positiveInteger(a.frameMs, 'audio.frameMs');
  return {
    contentType: vlox.AudioContentType.RAW_AUDIO,
    codec,
    sampleRate: vlox.AudioSampleRate[rateName],
    channel: a.channels === 2 ? vlox.AudioChannel.STEREO : vlox.AudioChannel.MONO,
    dataOpt: vlox.AudioDataOption[AUDIO_STREAMS[a.streams]],
    duration: frameMs,
    frameSize: frameMs * (sampleRate / 1000),
  };
}

// Frames per second each picture codec can give.
const CODEC_FPS = { JPG: 5, PNG: 5, H264: 30 };

function pictureParams(vlox, v, name) {
  const given = typeof v.codec === 'string' ? CODEC_ALIASES[v.codec.toUpperCase()] || v.codec : v.codec;
  const codec = enumValue(vlox.VideoCodec, given, `${name}.codec`);
  const codecName = nameOf(vlox.VideoCodec, codec);
  if (typeof v.fps !== 'number' || !Number.isInteger(v.fps)) throw invalid(`${name}.fps must be an integer (got ${String(v.fps)})`);
  const maxFps = CODEC_FPS[codecName];
  if (maxFps !== undefined && (v.fps < 1 || v.fps > maxFps)) {
    const hint = maxFps < CODEC_FPS.H264 ? `; H264 gives up to ${CODEC_FPS.H264}` : '';
    throw invalid(`${name}.fps ${v.fps} does not go with codec ${codecName}: ${codecName} gives 1 to ${maxFps} frames per second${hint}`);
  }
  return {
    contentType: vlox.VideoContentType.RAW_VIDEO,
    codec,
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
