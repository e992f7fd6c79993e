'use strict';
// Meeting.join(): each outcome of its promise, and the client given back after
// every failure.
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const {
  Meeting,
  VloxError,
  codes,
  control,
  startJoin,
  fire,
  joined,
  rejectsWith,
} = require('./meeting-helpers');

beforeEach(() => control.reset());

function released(handle) {
  return control.calls('vlox_release').some((c) => c.handle === handle && c.result === 0);
}

test('a confirmation of 0 resolves with a live meeting', async () => {
  const { meeting, handle } = await joined({ audio: true, transcript: true });
  assert.ok(meeting instanceof Meeting);
  assert.equal(meeting.ended, false);
  assert.deepEqual(
    control.calls('vlox_join').map((c) => c.strings),
    [['uuid-1', 'stream-1', 'signature', 'wss://quiet.example']],
  );
  assert.equal(released(handle), false);
  await meeting.leave();
  assert.equal(meeting.ended, true);
  assert.equal(released(handle), true);
});

test('a refused confirmation rejects with ERR_VLOX_JOIN_REFUSED and its code', async () => {
  for (const code of [3, -1, 18]) {
    const { promise, handle } = startJoin();
    fire(handle, { kind: 'joinConfirm', code });
    const err = await rejectsWith(promise, codes.JOIN_REFUSED, { confirmCode: code });
    assert.equal(err.name, 'VloxError');
    assert.equal(err.message, `join refused with confirmation code ${code}`);
    assert.equal(released(handle), true);
  }
});

test('a stream that ends before any confirmation rejects with ERR_VLOX_JOIN_REFUSED and the reason', async () => {
  const { promise, handle } = startJoin();
  fire(handle, { kind: 'leave', code: 18 });
  const err = await rejectsWith(promise, codes.JOIN_REFUSED, {
    reason: 18,
    confirmCode: undefined,
  });
  assert.match(err.message, /STOP_BC_AUTHENTICATION_FAILURE/);
});

test('no confirmation within the timeout rejects with ERR_VLOX_JOIN_TIMEOUT', async () => {
  const { promise, handle } = startJoin({ timeout: 30 });
  await rejectsWith(promise, codes.JOIN_TIMEOUT, { timeout: 30 });
  assert.equal(released(handle), true);
  // A confirmation that comes late changes nothing.
  fire(handle, { kind: 'joinConfirm', code: 0 });
});

test('an abort rejects with ERR_VLOX_ABORTED, before the join and while it waits', async () => {
  const before = new AbortController();
  before.abort(new Error('not now'));
  const calls = control.calls('vlox_alloc').length;
  await rejectsWith(
    Meeting.join({
      uuid: 'u',
      streamId: 's',
      signature: 'x',
      url: 'wss://q',
      signal: before.signal,
    }),
    codes.ABORTED,
  );
  assert.equal(control.calls('vlox_alloc').length, calls, 'no client is made');

  const during = new AbortController();
  const { promise, handle } = startJoin({ signal: during.signal });
  setTimeout(() => during.abort(new Error('changed my mind')), 10);
  const err = await rejectsWith(promise, codes.ABORTED);
  assert.equal(err.cause.message, 'changed my mind');
  assert.equal(released(handle), true);
});

test('invalid options reject with ERR_VLOX_INVALID_PARAMS in the terms of the options', async () => {
  const base = { uuid: 'u', streamId: 's', signature: 'x', url: 'wss://quiet.example' };
  const cases = [
    [null, 'options must be an object (got null)'],
    [{ ...base, uuid: 7 }, 'uuid must be a string (got number)'],
    [{ ...base, url: undefined }, 'url must be a string (got undefined)'],
    [
      { ...base, audio: { sampleRate: 44100 } },
      'audio.sampleRate must be one of 8000, 16000, 32000, 48000 Hz (got 44100)',
    ],
    [
      { ...base, audio: { codec: 'MP3' } },
      'audio.codec must be one of L16, G711, G722, OPUS (got MP3)',
    ],
    [
      { ...base, audio: { codec: 'UNDEFINED' } },
      'audio.codec must be one of L16, G711, G722, OPUS (got UNDEFINED)',
    ],
    [{ ...base, audio: { codec: 0 } }, 'audio.codec must be one of L16, G711, G722, OPUS (got 0)'],
    // A codec with a rate it does not carry, in Hz:
    [
      { ...base, audio: { codec: 'G711', sampleRate: 16000 } },
      'audio.sampleRate 16000 does not go with codec G711: G711 carries only 8000 Hz',
    ],
    [
      { ...base, audio: { codec: 'G722', sampleRate: 8000 } },
      'audio.sampleRate 8000 does not go with codec G722: G722 carries only 16000 Hz',
    ],
    [
      { ...base, audio: { codec: 'OPUS', sampleRate: 16000 } },
      'audio.sampleRate 16000 does not go with codec OPUS: OPUS carries only 48000 Hz',
    ],
    [
      { ...base, video: { codec: 'JPG', fps: 10 } },
      'video.fps 10 does not go with codec JPG: JPG gives 1 to 5 frames per second; H264 gives up to 30',
    ],
    [
      { ...base, deskshare: { codec: 'H264', fps: 0 } },
      'deskshare.fps 0 does not go with codec H264: H264 gives 1 to 30 frames per second',
    ],
    [
      { ...base, video: { codec: 'UNDEFINED' } },
      'video.codec must be one of JPG, PNG, H264 (got UNDEFINED)',
    ],
    [
      { ...base, events: ['UNDEFINED'] },
      'events[0] must be one of FIRST_PACKET_TIMESTAMP, ACTIVE_SPEAKER_CHANGE, ' +
        'PARTICIPANT_JOIN, PARTICIPANT_LEAVE, SHARING_START, SHARING_STOP, MEDIA_CONNECTION_INTERRUPTED, ' +
        'CONSUMER_ANSWERED, CONSUMER_END, USER_ANSWERED, USER_END, USER_HOLD, USER_UNHOLD (got UNDEFINED)',
    ],
    [{ ...base, audio: { channels: 6 } }, 'audio.channels must be 1 or 2 (got 6)'],
    [
      { ...base, audio: { frameMs: 0 } },
      'audio.frameMs must be a positive integer up to 134217727 (got 0)',
    ],
    [
      { ...base, video: { resolution: '4K' } },
      'video.resolution must be one of SD, HD, FHD, QHD (got 4K)',
    ],
    [
      { ...base, video: { policy: 'block' } },
      'video.policy must be one of drop-oldest, drop-newest, error (got block)',
    ],
    [
      { ...base, deskshare: { maxBytes: -1 } },
      'deskshare.maxBytes must be a positive integer below 2^53, or Infinity (got -1)',
    ],
    [
      { ...base, timeout: 'soon' },
      'timeout must be a number of milliseconds from 0 to 2147483647, or Infinity (got soon)',
    ],
    [{ ...base, signal: {} }, 'signal must be an AbortSignal'],
  ];
  for (const [options, message] of cases) {
    const err = await rejectsWith(Meeting.join(options), codes.INVALID_PARAMS);
    assert.equal(err.message, message);
  }
  assert.equal(control.calls('vlox_join').length, 0);
});

test('out-of-range, unreadable and unprintable options are refused by name before a client is made', async () => {
  const base = { uuid: 'u', streamId: 's', signature: 'x', url: 'wss://quiet.example' };
  const throwing = (key) =>
    Object.defineProperty({ ...base }, key, {
      get() {
        throw new Error('boom');
      },
      enumerable: true,
    });
  const unprintable = {
    toString() {
      throw new Error('toString');
    },
  };
  const cases = [
    // A signal that cannot be let go of again would keep the client for ever.
    [
      { ...base, signal: { aborted: false, addEventListener() {} } },
      'signal must be an AbortSignal',
    ],
    // Timers cannot wait that long: the platform would run them at once.
    [
      { ...base, timeout: 2 ** 31 },
      'timeout must be a number of milliseconds from 0 to 2147483647, or Infinity (got 2147483648)',
    ],
    [{ ...base, timeout: 1e308 }, 'timeout must be'],
    [{ ...base, timeout: Number.MAX_SAFE_INTEGER }, 'timeout must be'],
    [
      { ...base, pollInterval: 2 ** 31 },
      'pollInterval must be a number of milliseconds from 0 to 2147483647 (got 2147483648)',
    ],
    [{ ...base, pollInterval: Infinity }, 'pollInterval must be'],
    // Numbers beyond what the native side and the library's fields carry.
    [
      { ...base, audio: { maxBytes: 2 ** 53 } },
      'audio.maxBytes must be a positive integer below 2^53, or Infinity (got 9007199254740992)',
    ],
    [{ ...base, video: { maxBytes: 1e308 } }, 'video.maxBytes must be'],
    [
      { ...base, audio: { frameMs: 2 ** 28 } },
      'audio.frameMs must be a positive integer up to 134217727 (got 268435456)',
    ],
    [
      { ...base, audio: { sampleRate: 48000, frameMs: 2 ** 26 } },
      'audio.frameMs must be a positive integer up to 44739242',
    ],
    [
      { ...base, video: { codec: 'H264', fps: 2 ** 32 + 2 } },
      'video.fps 4294967298 does not go with codec H264',
    ],
    [
      { ...base, deskshare: { codec: 'H264', fps: -1 } },
      'deskshare.fps -1 does not go with codec H264',
    ],
    // Values that break a message or a read.
    [
      { ...base, events: 'PARTICIPANT_JOIN' },
      'events must be an array of event types (got PARTICIPANT_JOIN)',
    ],
    [
      { ...base, events: { length: 1, 0: 3 } },
      'events must be an array of event types (got an object)',
    ],
    [{ ...base, events: [3, Object.create(null)] }, 'events[1] must be one of'],
    [
      { ...base, audio: { codec: unprintable } },
      'audio.codec must be one of L16, G711, G722, OPUS (got an object)',
    ],
    [
      { ...base, video: { view: Symbol('v') } },
      'video.view must be one of active-speaker, speaker, gallery (got a symbol)',
    ],
    [
      { ...base, audio: { streams: 'toString' } },
      "audio.streams must be 'separate' or 'mixed' (got toString)",
    ],
    [{ ...base, transcript: 10n }, 'transcript must be true, false or an object (got 10n)'],
    [throwing('video'), 'video could not be read (boom)'],
    [{ ...base, audio: throwing('frameMs') }, 'audio.frameMs could not be read (boom)'],
    [
      {
        ...base,
        signal: Object.defineProperty({}, 'aborted', {
          get() {
            throw new Error('boom');
          },
        }),
      },
      'signal.aborted could not be read (boom)',
    ],
    [Object.assign(Object.create(null), base, { timeout: Object.create(null) }), 'timeout must be'],
  ];
  for (const [options, message] of cases) {
    const err = await rejectsWith(Meeting.join(options), codes.INVALID_PARAMS);
    assert.ok(err.message.startsWith(message), `${err.message}\n  expected: ${message}`);
  }
  assert.equal(control.calls('vlox_alloc').length, 0, 'no client was made');
  // Options made of null-prototype objects are read like any others.
  const { meeting } = await joined(
    Object.assign(Object.create(null), {
      audio: Object.assign(Object.create(null), { frameMs: 10 }),
    }),
  );
  assert.equal(control.calls('vlox_config').at(-1).audio.duration, 10);
  await meeting.leave();
});

test('a failure after the client is made gives it back, whatever failed', async () => {
  const { promise, handle } = startJoin({
    audio: true,
    signal: {
      aborted: false,
      addEventListener() {
        throw new Error('no');
      },
      removeEventListener() {},
    },
  });
  const err = await rejectsWith(promise, codes.INVALID_PARAMS);
  assert.match(err.message, /^signal must be an AbortSignal/);
  assert.equal(released(handle), true);
});

test('bad consumer options are refused by name', async () => {
  const { meeting } = await joined({ audio: true });
  for (const [make, message] of [
    [() => meeting.audio(5), 'options must be an object (got 5)'],
    [
      () => meeting.audio({ userId: Object.create(null) }),
      'userId must be an integer (got an object)',
    ],
    [() => meeting.audio({ maxBytes: 2 ** 53 }), 'maxBytes must be a positive integer below 2^53'],
    [
      () => meeting.audio({ pool: Object.create(null) }),
      'pool must be true or an integer from 1 to 65536 (got an object)',
    ],
    [
      () =>
        meeting.audio(
          Object.defineProperty({}, 'policy', {
            get() {
              throw new Error('boom');
            },
          }),
        ),
      'policy could not be read (boom)',
    ],
    [
      () => meeting.audioStream({ highWaterMark: -1 }),
      'highWaterMark must be an integer from 0 to 2147483647 (got -1)',
    ],
    [() => meeting.audioStream({ highWaterMark: 'big' }), 'highWaterMark must be'],
  ]) {
    assert.throws(
      make,
      (err) =>
        err instanceof VloxError &&
        err.code === codes.INVALID_PARAMS &&
        err.message.startsWith(message),
      message,
    );
  }
  await meeting.leave();
});

test('options in human units become the parameter records', async () => {
  const { meeting } = await joined({
    audio: { codec: 'L16', sampleRate: 16000, channels: 1, frameMs: 20 },
    video: { codec: 'jpeg', resolution: 'HD', fps: 2, view: 'gallery' },
    deskshare: { codec: 'PNG', resolution: 'FHD', fps: 1 },
    transcript: true,
  });
  const config = control.calls('vlox_config').at(-1);
  assert.deepEqual(config.audio, {
    contentType: 2,
    codec: 1,
    sampleRate: 1,
    channel: 1,
    dataOpt: 2,
    duration: 20,
    frameSize: 320,
  });
  assert.deepEqual(config.video, { contentType: 3, codec: 5, resolution: 2, dataOpt: 5, fps: 2 });
  assert.deepEqual(config.ds, { contentType: 3, codec: 6, resolution: 3, fps: 1 });
  assert.equal(config.ints[0], 1 | 2 | 4 | 8);
  await meeting.leave();

  const { meeting: m2 } = await joined({
    audio: { codec: 'OPUS', sampleRate: 48000, channels: 2, frameMs: 10, streams: 'mixed' },
  });
  assert.deepEqual(control.calls('vlox_config').at(-1).audio, {
    contentType: 2,
    codec: 4,
    sampleRate: 3,
    channel: 2,
    dataOpt: 1,
    duration: 10,
    frameSize: 480,
  });
  await m2.leave();

  // Without a sampleRate, a codec brings its own.
  for (const [codec, sampleRate, frameSize] of [
    ['OPUS', 3, 960],
    ['G711', 0, 160],
    ['G722', 1, 320],
    ['L16', 1, 320],
  ]) {
    const { meeting: m } = await joined({ audio: { codec } });
    const audio = control.calls('vlox_config').at(-1).audio;
    assert.deepEqual([audio.sampleRate, audio.frameSize], [sampleRate, frameSize], codec);
    await m.leave();
  }
});

test('library failures reject with ERR_VLOX_LIBRARY and the result code', async () => {
  const cases = [
    ['vlox_join', 5, 'join failed: Invalid arguments', 'join', 5],
    ['vlox_join', 1, 'join failed: Operation timed out', 'join', 1],
    ['vlox_set_callbacks', 2, 'set_callbacks failed: Resource does not exist', 'set_callbacks', 2],
    ['vlox_join', 77, 'join failed: Unknown error', 'join', undefined],
    ['vlox_init', 4, 'Failed to initialize VLOX SDK', 'initialize', undefined],
    ['vlox_alloc', -1, 'Failed to allocate VLOX SDK instance', 'alloc', undefined],
  ];
  for (const [fn, code, message, operation, result] of cases) {
    control.inject(fn, code);
    const err = await rejectsWith(
      Meeting.join({ uuid: 'u', streamId: 's', signature: 'x', url: 'wss://q' }),
      codes.LIBRARY,
    );
    assert.equal(err.message, message);
    assert.equal(err.operation, operation);
    assert.equal(err.result, result);
    assert.equal(err.cause.message, message);
  }
});

test('VloxError and the codes', () => {
  assert.deepEqual(Object.values(codes), [
    'ERR_VLOX_JOIN_REFUSED',
    'ERR_VLOX_JOIN_TIMEOUT',
    'ERR_VLOX_ABORTED',
    'ERR_VLOX_INVALID_PARAMS',
    'ERR_VLOX_LIBRARY',
    'ERR_VLOX_OVERFLOW',
  ]);
  const err = new VloxError(codes.LIBRARY, 'x', { result: 4 });
  assert.ok(err instanceof Error);
  assert.deepEqual([err.name, err.code, err.result], ['VloxError', 'ERR_VLOX_LIBRARY', 4]);
  assert.throws(() => new Meeting(), {
    name: 'TypeError',
    message: 'Use Meeting.join(options) to make a Meeting',
  });
});
