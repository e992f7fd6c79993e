'use strict';
// Join and consumer options in human units, turned into the Client's
// parameter records. Every option is read once, here, and checked against its
// range in the user's units before anything is allocated: a bad one is a
// VloxError ERR_VLOX_INVALID_PARAMS whose message begins with the option's
// name, also for a value that cannot be printed or read (a getter that throws,
// a revoked proxy). The rules a user can break in these units (a codec with a
// rate it does not have, a frame rate its codec cannot give) are named in the
// user's terms too; the core checks the records again, and a refusal of its
// own comes through with its message unchanged.
const { VloxError, CODES } = require('./errors');

const POLICIES = ['drop-oldest', 'drop-newest', 'error'];
const MiB = 1024 * 1024;
// The longest wait a timer has; the platform runs a longer one at once.
const MAX_TIMER_MS = 2 ** 31 - 1;
// What the library's 32-bit fields carry.
const MAX_INT32 = 2 ** 31 - 1;

// The media kinds of a meeting, in the order the layer lists them (stats(),
// options): the one list of them in script. The native module has its own
// order of them (NodeClient::kMediaKindNames) and takes them by name.
const KINDS = Object.freeze(['audio', 'video', 'deskshare', 'transcript']);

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
// The keys each kind's section is read for, its bound's among them.
const BOUND_KEYS = ['maxBytes', 'policy'];
const SECTION_KEYS = {
  audio: ['codec', 'sampleRate', 'channels', 'frameMs', 'streams', ...BOUND_KEYS],
  video: ['codec', 'resolution', 'fps', 'view', ...BOUND_KEYS],
  deskshare: ['codec', 'resolution', 'fps', ...BOUND_KEYS],
  transcript: BOUND_KEYS,
};

function invalid(message, cause) {
  return new VloxError(CODES.INVALID_PARAMS, message, { cause });
}

// A short description of any value for a message, that never throws: a
// string or a number as it stands, other values by their kind.
function describe(value) {
  switch (typeof value) {
    case 'string':
      return value.length > 64 ? `${value.slice(0, 64)}…` : value;
    case 'number':
    case 'boolean':
    case 'undefined':
      return String(value);
    case 'bigint':
      return `${value}n`;
    case 'symbol':
      return 'a symbol';
    case 'function':
      return 'a function';
    default:
      if (value === null) return 'null';
      try {
        return Array.isArray(value) ? 'an array' : 'an object';
      } catch {
        return 'a revoked proxy';
      }
  }
}

// `object[key]`; reading it may throw (a getter, a proxy): that is
// ERR_VLOX_INVALID_PARAMS naming the option.
function read(object, key, name) {
  try {
    return object[key];
  } catch (err) {
    let why = 'it threw';
    try {
      if (err instanceof Error && typeof err.message === 'string') why = err.message;
    } catch {
      // the error's message cannot be read either
    }
    throw invalid(`${name} could not be read (${why})`, err);
  }
}

const isObject = (value) => value !== null && typeof value === 'object';
const own = (object, key) =>
  typeof key === 'string' && Object.prototype.hasOwnProperty.call(object, key);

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
  throw invalid(`${what} must be one of ${names.join(', ')} (got ${describe(value)})`);
}

// The name of a code of an enumeration, for messages.
function nameOf(enumeration, code) {
  return Object.keys(enumeration).find((k) => enumeration[k] === code);
}

function integerIn(value, min, max, what) {
  if (!Number.isInteger(value) || value < min || value > max) {
    const range =
      min === 1 ? `a positive integer up to ${max}` : `an integer from ${min} to ${max}`;
    throw invalid(`${what} must be ${range} (got ${describe(value)})`);
  }
  return value;
}

// Milliseconds a timer waits: 0 to 2^31-1, or Infinity where that means never.
function milliseconds(value, what, infinity) {
  if (infinity && value === Infinity) return value;
  if (!(typeof value === 'number' && value >= 0 && value <= MAX_TIMER_MS)) {
    throw invalid(
      `${what} must be a number of milliseconds from 0 to ${MAX_TIMER_MS}` +
        `${infinity ? ', or Infinity' : ''} (got ${describe(value)})`,
    );
  }
  return value;
}

// A kind's section: false or undefined (not asked for), true (the defaults)
// or an object, whose keys are read once each.
function section(value, name, defaults) {
  if (value === undefined || value === false) return null;
  if (value === true) return { ...defaults };
  if (!isObject(value))
    throw invalid(`${name} must be true, false or an object (got ${describe(value)})`);
  const out = { ...defaults };
  for (const key of SECTION_KEYS[name]) {
    const v = read(value, key, `${name}.${key}`);
    if (v !== undefined) out[key] = v;
  }
  return out;
}

// A consumer's bound: { maxBytes, policy } of `o` over the defaults given;
// `what` is the options' prefix in messages.
function checkBound(o, defaults, what) {
  const maxBytes = o.maxBytes === undefined ? defaults.maxBytes : o.maxBytes;
  const policy = o.policy === undefined ? defaults.policy : o.policy;
  if (!(maxBytes === Infinity || (Number.isSafeInteger(maxBytes) && maxBytes > 0))) {
    throw invalid(
      `${what}maxBytes must be a positive integer below 2^53, or Infinity (got ${describe(maxBytes)})`,
    );
  }
  if (!POLICIES.includes(policy))
    throw invalid(`${what}policy must be one of ${POLICIES.join(', ')} (got ${describe(policy)})`);
  return { maxBytes, policy };
}

const SAMPLE_RATES = new Map([
  [8000, 'SR_8K'],
  [16000, 'SR_16K'],
  [32000, 'SR_32K'],
  [48000, 'SR_48K'],
]);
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
const CODEC_RATES = {
  L16: [16000, 8000, 32000, 48000],
  G711: [8000],
  G722: [16000],
  OPUS: [48000],
};

function audioParams(vlox, a) {
  const codec = enumValue(vlox.AudioCodec, a.codec, 'audio.codec');
  const codecName = nameOf(vlox.AudioCodec, codec);
  const rates = CODEC_RATES[codecName] || [...SAMPLE_RATES.keys()];
  const sampleRate = a.sampleRate === undefined ? rates[0] : a.sampleRate;
  const rateName = SAMPLE_RATES.get(sampleRate);
  if (rateName === undefined) {
    throw invalid(
      `audio.sampleRate must be one of ${[...SAMPLE_RATES.keys()].join(', ')} Hz (got ${describe(sampleRate)})`,
    );
  }
  if (!rates.includes(sampleRate)) {
    const allowed = rates.length === 1 ? `only ${rates[0]} Hz` : `${rates.join(', ')} Hz`;
    throw invalid(
      `audio.sampleRate ${sampleRate} does not go with codec ${codecName}: ${codecName} carries ${allowed}`,
    );
  }
  if (a.channels !== 1 && a.channels !== 2)
    throw invalid(`audio.channels must be 1 or 2 (got ${describe(a.channels)})`);
  if (!own(AUDIO_STREAMS, a.streams))
    throw invalid(`audio.streams must be 'separate' or 'mixed' (got ${describe(a.streams)})`);
  const perMs = sampleRate / 1000;
  // The frame size in samples is one of the library's 32-bit fields.
  const frameMs = integerIn(a.frameMs, 1, Math.floor(MAX_INT32 / perMs), 'audio.frameMs');
  return {
    contentType: vlox.AudioContentType.RAW_AUDIO,
    codec,
    sampleRate: vlox.AudioSampleRate[rateName],
    channel: a.channels === 2 ? vlox.AudioChannel.STEREO : vlox.AudioChannel.MONO,
    dataOpt: vlox.AudioDataOption[AUDIO_STREAMS[a.streams]],
    duration: frameMs,
    frameSize: frameMs * perMs,
  };
}

// Frames per second each picture codec can give.
const CODEC_FPS = { JPG: 5, PNG: 5, H264: 30 };

function pictureParams(vlox, v, name) {
  const given =
    typeof v.codec === 'string' ? CODEC_ALIASES[v.codec.toUpperCase()] || v.codec : v.codec;
  const codec = enumValue(vlox.VideoCodec, given, `${name}.codec`);
  const codecName = nameOf(vlox.VideoCodec, codec);
  if (!Number.isInteger(v.fps))
    throw invalid(`${name}.fps must be an integer (got ${describe(v.fps)})`);
  const maxFps = CODEC_FPS[codecName] || CODEC_FPS.H264;
  if (v.fps < 1 || v.fps > maxFps) {
    const hint = maxFps < CODEC_FPS.H264 ? `; H264 gives up to ${CODEC_FPS.H264}` : '';
    throw invalid(
      `${name}.fps ${v.fps} does not go with codec ${codecName}: ${codecName} gives 1 to ${maxFps} frames per second${hint}`,
    );
  }
  return {
    contentType: vlox.VideoContentType.RAW_VIDEO,
    codec,
    resolution: enumValue(vlox.VideoResolution, v.resolution, `${name}.resolution`),
    fps: v.fps,
  };
}

function videoParams(vlox, v) {
  if (!own(VIDEO_VIEWS, v.view)) {
    throw invalid(
      `video.view must be one of ${Object.keys(VIDEO_VIEWS).join(', ')} (got ${describe(v.view)})`,
    );
  }
  return { ...pictureParams(vlox, v, 'video'), dataOpt: vlox.VideoDataOption[VIDEO_VIEWS[v.view]] };
}

function requiredString(options, key) {
  const value = read(options, key, key);
  if (typeof value !== 'string') throw invalid(`${key} must be a string (got ${typeof value})`);
  return value;
}

// An AbortSignal, or whatever answers to all of it that the layer uses.
function readSignal(signal) {
  if (signal === undefined) return undefined;
  const ok =
    isObject(signal) &&
    typeof read(signal, 'aborted', 'signal.aborted') === 'boolean' &&
    typeof read(signal, 'addEventListener', 'signal.addEventListener') === 'function' &&
    typeof read(signal, 'removeEventListener', 'signal.removeEventListener') === 'function';
  if (!ok) throw invalid('signal must be an AbortSignal');
  return signal;
}

function readEvents(vlox, events) {
  if (events === undefined) return [];
  let array = false;
  try {
    array = Array.isArray(events);
  } catch {
    // a revoked proxy
  }
  if (!array) throw invalid(`events must be an array of event types (got ${describe(events)})`);
  const length = read(events, 'length', 'events.length');
  const out = [];
  for (let i = 0; i < length; i++)
    out.push(enumValue(vlox.EventType, read(events, i, `events[${i}]`), `events[${i}]`));
  return out;
}

// Reads Meeting.join's options. Throws ERR_VLOX_INVALID_PARAMS.
function readJoinOptions(vlox, options) {
  if (!isObject(options)) throw invalid(`options must be an object (got ${describe(options)})`);
  const join = ['uuid', 'streamId', 'signature', 'url'].map((key) => requiredString(options, key));
  const audio = section(read(options, 'audio', 'audio'), 'audio', AUDIO_DEFAULTS);
  const video = section(read(options, 'video', 'video'), 'video', VIDEO_DEFAULTS);
  const deskshare = section(
    read(options, 'deskshare', 'deskshare'),
    'deskshare',
    DESKSHARE_DEFAULTS,
  );
  const transcript = section(read(options, 'transcript', 'transcript'), 'transcript', {});
  const timeout = read(options, 'timeout', 'timeout');
  const pollInterval = read(options, 'pollInterval', 'pollInterval');
  const signal = readSignal(read(options, 'signal', 'signal'));
  const events = readEvents(vlox, read(options, 'events', 'events'));
  const reconnect = readReconnect(read(options, 'reconnect', 'reconnect'));
  const kinds = { audio, video, deskshare, transcript };
  const bounds = {};
  for (const [kind, s] of Object.entries(kinds)) {
    if (s) bounds[kind] = checkBound(s, DEFAULT_BOUNDS[kind], `${kind}.`);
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
    timeout: milliseconds(timeout === undefined ? 30000 : timeout, 'timeout', true),
    // 0: the script polls the client itself.
    pollInterval: milliseconds(
      pollInterval === undefined ? 10 : pollInterval,
      'pollInterval',
      false,
    ),
    signal,
    events,
    reconnect,
  };
}

// Reads the options of a consumer (meeting.audio(options) and the others):
// { userId, bound, pool, highWaterMark }, over the kind's bound. `pool` is
// the option as given (undefined, a boolean or a number; memory.js reads it);
// `stream`: a byte stream's options, which take a highWaterMark and no pool.
// Throws ERR_VLOX_INVALID_PARAMS.
function readConsumerOptions(options, kindBound, stream) {
  if (options !== undefined && options !== null && !isObject(options)) {
    throw invalid(`options must be an object (got ${describe(options)})`);
  }
  const o = options || {};
  const userId = read(o, 'userId', 'userId');
  if (userId !== undefined && !Number.isInteger(userId))
    throw invalid(`userId must be an integer (got ${describe(userId)})`);
  const bound = checkBound(
    { maxBytes: read(o, 'maxBytes', 'maxBytes'), policy: read(o, 'policy', 'policy') },
    kindBound,
    '',
  );
  const pool = read(o, 'pool', 'pool');
  if (stream) {
    if (pool !== undefined)
      throw invalid("pool is an option of frame iterators; a stream's chunks are not given back");
    const hwm = read(o, 'highWaterMark', 'highWaterMark');
    return {
      userId,
      bound,
      highWaterMark: hwm === undefined ? 64 * 1024 : integerIn(hwm, 0, MAX_INT32, 'highWaterMark'),
    };
  }
  if (!(pool === undefined || typeof pool === 'boolean' || typeof pool === 'number')) {
    throw invalid(`pool must be true or an integer from 1 to 65536 (got ${describe(pool)})`);
  }
  return { userId, bound, pool };
}

const RECONNECT_DEFAULTS = Object.freeze({ attempts: 5, minDelay: 250, maxDelay: 10000 });

// `reconnect`: true or absent for the defaults, false for never, or
// { attempts, minDelay, maxDelay } over the defaults. Answers null for never.
function readReconnect(value) {
  if (value === false) return null;
  if (value !== undefined && value !== true && !isObject(value)) {
    throw invalid(`reconnect must be true, false or an object (got ${describe(value)})`);
  }
  const given = isObject(value) ? value : {};
  const r = { ...RECONNECT_DEFAULTS };
  for (const key of Object.keys(RECONNECT_DEFAULTS)) {
    const v = read(given, key, `reconnect.${key}`);
    if (v !== undefined) r[key] = v;
  }
  integerIn(r.attempts, 0, 1000, 'reconnect.attempts');
  milliseconds(r.minDelay, 'reconnect.minDelay', false);
  milliseconds(r.maxDelay, 'reconnect.maxDelay', false);
  if (r.maxDelay < r.minDelay) {
    throw invalid(
      `reconnect.maxDelay must be at least reconnect.minDelay (got ${r.maxDelay} < ${r.minDelay})`,
    );
  }
  return r;
}

// leave()'s options: { drain } (default true).
function readLeaveOptions(options) {
  if (options === undefined) return { drain: true };
  if (!isObject(options))
    throw invalid(`leave() options must be an object (got ${describe(options)})`);
  const drain = read(options, 'drain', 'drain');
  if (drain !== undefined && typeof drain !== 'boolean')
    throw invalid(`drain must be true or false (got ${describe(drain)})`);
  return { drain: drain !== false };
}

module.exports = {
  readJoinOptions,
  readConsumerOptions,
  readLeaveOptions,
  DEFAULT_BOUNDS,
  KINDS,
  POLICIES,
  RECONNECT_DEFAULTS,
};
