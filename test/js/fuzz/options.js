'use strict';
// Seeded random run over the meeting layer's options. Each join gets valid
// options with one of them replaced by a hostile value — a wrong type, a value
// out of its range, a huge number, a getter that throws, a null-prototype
// object, a proxy — and must reject with a VloxError ERR_VLOX_INVALID_PARAMS
// whose message begins with that option's name, before any client is
// allocated. Consumer options alike, on a joined meeting. At the end every
// client allocated has been given back.
//
//   node --expose-gc test/js/fuzz/options.js <seed> <iterations>
const path = require('node:path');
const assert = require('node:assert/strict');

const dir =
  process.env.VLOX_BUILD_DIR || path.join(__dirname, '..', '..', '..', 'build', 'Release');
const vlox = require('../../../lib/load').loadNative(path.join(dir, 'vlox.node'));
const control = require(path.join(dir, 'vlox_control.node'));
const { bind } = require('../../../lib/meeting/meeting');

const { Meeting, VloxError, codes } = bind(vlox);
const seed = Number(process.argv[2]) >>> 0;
const iterations = Number(process.argv[3] || 2000);

function mulberry32(a) {
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const rand = mulberry32(seed);
const int = (n) => Math.floor(rand() * n);
const pick = (list) => list[int(list.length)];

// ---- Hostile values: [label, make] ------------------------------------------

const THROWING = Symbol('a getter that throws');
const revoked = () => {
  const { proxy, revoke } = Proxy.revocable({}, {});
  revoke();
  return proxy;
};
const trapsThrow = () =>
  new Proxy(
    {},
    {
      get() {
        throw new Error('get trap');
      },
      has() {
        throw new Error('has trap');
      },
      ownKeys() {
        throw new Error('ownKeys trap');
      },
      getPrototypeOf() {
        throw new Error('getPrototypeOf trap');
      },
    },
  );
const HOSTILE = [
  ['undefined', () => undefined],
  ['null', () => null],
  ['true', () => true],
  ['false', () => false],
  ['0', () => 0],
  ['-0', () => -0],
  ['1', () => 1],
  ['2', () => 2],
  ['-1', () => -1],
  ['1.5', () => 1.5],
  ['NaN', () => NaN],
  ['Infinity', () => Infinity],
  ['-Infinity', () => -Infinity],
  ['2^31-1', () => 2 ** 31 - 1],
  ['2^31', () => 2 ** 31],
  ['2^32', () => 2 ** 32],
  ['2^32+2', () => 2 ** 32 + 2],
  ['2^28', () => 2 ** 28],
  ['2^53', () => 2 ** 53],
  ['MAX_SAFE_INTEGER', () => Number.MAX_SAFE_INTEGER],
  ['1e308', () => 1e308],
  ['-1e308', () => -1e308],
  ['5e-324', () => 5e-324],
  ['16000', () => 16000],
  ['30', () => 30],
  ['10n', () => 10n],
  ['a symbol', () => Symbol('s')],
  ['""', () => ''],
  ['"x"', () => 'x'],
  ['"16000"', () => '16000'],
  ['"error"', () => 'error'],
  ['"toString"', () => 'toString'],
  ['"__proto__"', () => '__proto__'],
  ['a long string', () => 'x'.repeat(100000)],
  ['{}', () => ({})],
  ['[]', () => []],
  ['[1]', () => [1]],
  ['a function', () => () => {}],
  ['a null-prototype object', () => Object.create(null)],
  [
    'an object whose toString throws',
    () => ({
      toString() {
        throw new Error('toString');
      },
      valueOf() {
        throw new Error('valueOf');
      },
    }),
  ],
  [
    'an object with Symbol.toPrimitive',
    () => ({
      [Symbol.toPrimitive]() {
        return 20;
      },
    }),
  ],
  ['a Number object', () => Object(20)],
  ['a String object', () => Object('L16')],
  ['a revoked proxy', revoked],
  ['a proxy whose traps throw', trapsThrow],
  [
    'an AbortSignal-like without removeEventListener',
    () => ({ aborted: false, addEventListener() {} }),
  ],
  ['a Date', () => new Date(0)],
  ['a Buffer', () => Buffer.alloc(1)],
  ['a getter that throws', () => THROWING],
];

// ---- The options and what each accepts ----------------------------------------

const isInt = (v, min, max) => Number.isInteger(v) && v >= min && v <= max;
const oneOf = (list) => (v) => list.includes(v);
const enumOf = (e) => (v) =>
  Object.entries(e).some(
    ([k, c]) => k !== 'UNDEFINED' && (v === c || (typeof v === 'string' && v.toUpperCase() === k)),
  );
const isSection = (v) =>
  v === undefined || typeof v === 'boolean' || (v !== null && typeof v === 'object' && !isProxy(v));
const proxies = new WeakSet();
const isProxy = (v) => proxies.has(v);
const maxBytes = (v) => v === undefined || v === Infinity || (Number.isSafeInteger(v) && v > 0);
const policy = (v) => v === undefined || oneOf(['drop-oldest', 'drop-newest', 'error'])(v);
const ms = (infinity) => (v) =>
  v === undefined ||
  (infinity && v === Infinity) ||
  (typeof v === 'number' && v >= 0 && v <= 2 ** 31 - 1);
const optional = (f) => (v) => v === undefined || f(v);

// The join options: [path, accepts]. A section's keys have the section's
// defaults around them (L16 at the codec's rate, JPG pictures); a codec that
// does not go with a rate given beside it is named by its section.
const JOIN = [
  ['uuid', (v) => typeof v === 'string'],
  ['streamId', (v) => typeof v === 'string'],
  ['signature', (v) => typeof v === 'string'],
  ['url', (v) => typeof v === 'string'],
  ['audio', isSection],
  ['video', isSection],
  ['deskshare', isSection],
  ['transcript', isSection],
  ['audio.codec', optional(enumOf(vlox.AudioCodec))],
  ['audio.sampleRate', optional(oneOf([8000, 16000, 32000, 48000]))],
  ['audio.channels', optional(oneOf([1, 2]))],
  ['audio.frameMs', optional((v) => isInt(v, 1, Math.floor((2 ** 31 - 1) / 16)))],
  ['audio.streams', optional(oneOf(['separate', 'mixed']))],
  ['audio.maxBytes', maxBytes],
  ['audio.policy', policy],
  ['video.codec', optional((v) => enumOf(vlox.VideoCodec)(v) || v === 'jpeg')],
  ['video.resolution', optional(enumOf(vlox.VideoResolution))],
  ['video.fps', optional((v) => isInt(v, 1, 5))],
  ['video.view', optional(oneOf(['active-speaker', 'speaker', 'gallery']))],
  ['video.maxBytes', maxBytes],
  ['video.policy', policy],
  ['deskshare.resolution', optional(enumOf(vlox.VideoResolution))],
  ['deskshare.fps', optional((v) => isInt(v, 1, 5))],
  ['deskshare.maxBytes', maxBytes],
  ['transcript.policy', policy],
  ['timeout', ms(true)],
  ['pollInterval', ms(false)],
  ['signal', (v) => v === undefined || v instanceof AbortSignal],
  [
    'events',
    (v) => v === undefined || (!isProxy(v) && Array.isArray(v) && v.every(enumOf(vlox.EventType))),
  ],
  ['events[1]', enumOf(vlox.EventType)],
];

// A consumer's options: [path, accepts, which consumers take it].
const CONSUMER = [
  ['userId', optional(Number.isInteger), 'both'],
  ['maxBytes', maxBytes, 'both'],
  ['policy', policy, 'both'],
  ['pool', (v) => v === undefined || typeof v === 'boolean' || isInt(v, 1, 65536), 'iterator'],
  ['pool', (v) => v === undefined, 'stream'],
  ['highWaterMark', optional((v) => isInt(v, 0, 2 ** 31 - 1)), 'stream'],
];

const QUIET = { uuid: 'u', streamId: 's', signature: 'x', url: 'wss://quiet.example' };

// A fresh hostile value, or undefined when the option takes it.
function hostileFor(accepts) {
  for (;;) {
    const [label, make] = pick(HOSTILE);
    const value = make();
    if (value === THROWING) return { label, value };
    let proxy = false;
    try {
      proxy = typeof value === 'object' && value !== null && label.includes('proxy');
    } catch {
      proxy = true;
    }
    if (proxy) proxies.add(value);
    let accepted = false;
    try {
      accepted = accepts(value);
    } catch {
      // a revoked proxy is no valid value of any option
    }
    if (!accepted) return { label, value };
  }
}

// Sets `path` of `options` (a.b, or a[i] in an array of valid event types).
function place(options, where, value) {
  const m = /^(\w+)(?:\.(\w+)|\[(\d+)\])?$/.exec(where);
  let holder = options;
  let key = m[1];
  if (m[2] !== undefined) {
    holder = options[m[1]] = { ...(options[m[1]] || {}) };
    key = m[2];
  } else if (m[3] !== undefined) {
    holder = options[m[1]] = ['PARTICIPANT_JOIN', 'PARTICIPANT_LEAVE', 'SHARING_START'];
    key = Number(m[3]);
  }
  if (value === THROWING) {
    Object.defineProperty(holder, key, {
      get() {
        throw new Error('boom');
      },
      enumerable: true,
      configurable: true,
    });
  } else {
    holder[key] = value;
  }
}

// A valid base with a few sections asked for.
function baseOptions() {
  const o = { ...QUIET };
  if (int(2)) o.audio = pick([true, { frameMs: 20 }, { sampleRate: 16000, maxBytes: 1 << 20 }]);
  if (int(2)) o.video = pick([true, { fps: 2 }]);
  if (int(3) === 0) o.transcript = true;
  if (int(3) === 0) o.events = ['PARTICIPANT_JOIN'];
  if (int(3) === 0) o.timeout = 1000;
  return o;
}

function nameMatches(message, where) {
  return (
    message === where ||
    message.startsWith(`${where} `) ||
    message.startsWith(`${where}.`) ||
    message.startsWith(`${where}[`)
  );
}

const counts = { joins: 0, consumers: 0 };
let current = ''; // the case under way
let done = false;
// A join whose promise never settles lets the event loop run empty.
process.on('exit', () => {
  if (!done) {
    console.log(`ended before the run was done, in ${current}`);
    process.exitCode = 1;
  }
});
const problems = [];

function checkRefusal(err, where, label) {
  if (!(err instanceof VloxError) || err.code !== codes.INVALID_PARAMS) {
    problems.push(
      `${where} = ${label}: ${err instanceof Error ? `${err.name} ${err.code} ${err.message}` : 'no error'}`,
    );
    return;
  }
  // A bad section is named by the section, a bad event list by the list.
  if (!nameMatches(err.message, where) && !nameMatches(err.message, where.split(/[.[]/)[0])) {
    problems.push(`${where} = ${label}: the message does not name the option: ${err.message}`);
  }
}

async function joinCase() {
  const [where, accepts] = pick(JOIN);
  const { label, value } = hostileFor(accepts);
  const options = baseOptions();
  place(options, where, value);
  current = `join with ${where} = ${label}`;
  const allocs = control.calls('vlox_alloc').length;
  const err = await Meeting.join(options).then(
    (m) => m.leave().then(() => undefined),
    (e) => e,
  );
  counts.joins++;
  checkRefusal(err, where, label);
  if (control.calls('vlox_alloc').length !== allocs)
    problems.push(`${where} = ${label}: a client was allocated`);
}

async function consumerCases(meeting) {
  for (let i = 0; i < 20; i++) {
    const [where, accepts, which] = pick(CONSUMER);
    const stream = which === 'stream' || (which === 'both' && int(2) === 0);
    const { label, value } = hostileFor(accepts);
    const options = {};
    place(options, where, value);
    current = `${stream ? 'audioStream' : 'audio'}() with ${where} = ${label}`;
    let err;
    try {
      const c = stream ? meeting.audioStream(options) : meeting.audio(options);
      if (stream) c.destroy();
      else c.return();
    } catch (e) {
      err = e;
    }
    counts.consumers++;
    checkRefusal(err, where, label);
  }
  // Options that are not an object at all.
  for (const bad of [5, 'x', Symbol('s'), 10n, true]) {
    current = `meeting.audio(${typeof bad})`;
    let err;
    try {
      meeting.audio(bad).return();
    } catch (e) {
      err = e;
    }
    checkRefusal(err, 'options', String(typeof bad));
  }
}

async function main() {
  vlox.Client.initialize();
  for (let i = 0; i < iterations; i++) {
    await joinCase();
    if (i % 200 === 0) {
      const joining = Meeting.join({ ...QUIET, audio: true });
      control.fire(control.lastHandle(), { kind: 'joinConfirm', code: 0 }, 'thread');
      const meeting = await joining;
      await consumerCases(meeting);
      await meeting.leave();
      control.clearCalls();
    }
  }
  const allocs = control.calls('vlox_alloc').length;
  const releases = control.calls('vlox_release').length;
  console.log(
    `options: ${counts.joins} joins, ${counts.consumers} consumers, ${problems.length} problems`,
  );
  assert.equal(allocs, releases, 'every client allocated was given back');
  assert.deepEqual(problems.slice(0, 20), []);
  done = true;
  console.log('options fuzz done');
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
