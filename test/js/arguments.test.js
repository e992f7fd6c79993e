'use strict';
// Argument checks and conversions of the script methods, seen through the
// calls that reach the stand-in library.
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const {
  vlox,
  control,
  newClient,
  joinQuietly,
  withClient,
  until,
  throwsExactly,
  SETTERS,
} = require('./helpers');

// A joined client whose join the library has confirmed, so that subscriptions
// reach the library at once. No script function is set on it.
function confirmedClient() {
  const { client, handle } = newClient();
  joinQuietly(client);
  control.fire(handle, { kind: 'joinConfirm', code: 0 });
  control.clearCalls();
  return client;
}

const lastConfig = () => control.calls('vlox_config').at(-1);

const DEFAULT_AUDIO = {
  contentType: 2,
  codec: 4,
  sampleRate: 3,
  channel: 2,
  dataOpt: 2,
  duration: 20,
  frameSize: 960,
};
const UNSET_VIDEO = { contentType: 0, codec: 0, resolution: 0, dataOpt: 0, fps: 0 };

beforeEach(() => control.reset());

test('argument errors throw TypeError and never reach the library', () => {
  const cases = [
    ['join', [], 'Wrong number of arguments'],
    ['join', ['u', 's', 'x'], 'Wrong number of arguments'],
    ['join', [1, 2, 3], 'Wrong number of arguments'],
    ['join', [1, 's', 'x', 'wss://quiet.example'], 'Wrong arguments'],
    ['join', ['u', 's', 'x', 4], 'Wrong arguments'],
    ['join', ['u', null, 'x', 'wss://quiet.example'], 'Wrong arguments'],
    ['join', ['u', new String('s'), 'x', 'wss://quiet.example'], 'Wrong arguments'], // eslint-disable-line no-new-wrappers
    ...['enableAudio', 'enableVideo', 'enableTranscript'].flatMap((m) => [
      [m, [], 'Boolean argument expected'],
      [m, [1], 'Boolean argument expected'],
      [m, ['true'], 'Boolean argument expected'],
      [m, [null], 'Boolean argument expected'],
      [m, [new Boolean(true)], 'Boolean argument expected'], // eslint-disable-line no-new-wrappers
    ]),
    ...['setAudioParams', 'setVideoParams', 'setDeskshareParams'].flatMap((m) => [
      [m, [], 'Object argument expected'],
      [m, [null], 'Object argument expected'],
      [m, [undefined], 'Object argument expected'],
      [m, [5], 'Object argument expected'],
      [m, ['{}'], 'Object argument expected'],
    ]),
    ...SETTERS.flatMap((m) => [
      [m, [], 'Function argument expected'],
      [m, [5], 'Function argument expected'],
      [m, ['() => {}'], 'Function argument expected'],
      [m, [{}], 'Function argument expected'],
    ]),
    ...['subscribeEvent', 'unsubscribeEvent'].flatMap((m) => [
      [m, [], 'Array of event types expected'],
      [m, [3], 'Array of event types expected'],
      [m, ['3'], 'Array of event types expected'],
      [m, [{ length: 1, 0: 3 }], 'Array of event types expected'],
      [m, [new Int32Array([3])], 'Array of event types expected'],
    ]),
  ];
  vlox.Client.initialize();
  const { client } = newClient();
  control.clearCalls();
  for (const [method, args, message] of cases) {
    throwsExactly(() => client[method](...args), TypeError, message);
    assert.deepEqual(control.calls(), [], `${method} reached the library`);
  }
  assert.equal(client.uuid(), '');
});

test('join converts its fifth argument and ignores further ones', () => {
  const cases = [
    [[], -1],
    [[2.9], 2],
    [[-2.9], -2],
    [['5'], -1],
    [[undefined], -1],
    [[2 ** 32 + 7], 7],
    [[7, 'extra', {}], 7],
  ];
  vlox.Client.initialize();
  const { client } = newClient();
  for (const [extra, expected] of cases) {
    assert.equal(client.join('uuid-ü', 'stream-2', 'sig', 'wss://quiet.example', ...extra), true);
    const call = control.calls('vlox_join').at(-1);
    assert.deepEqual(call.strings, ['uuid-ü', 'stream-2', 'sig', 'wss://quiet.example']);
    assert.deepEqual(call.ints, [expected], `join with ${String(extra)}`);
  }
  assert.equal(client.uuid(), 'uuid-ü');
  assert.equal(client.streamId(), 'stream-2');
});

test('a refused join is an Error with the core message only', () => {
  vlox.Client.initialize();
  const { client } = newClient();
  control.inject('vlox_join', 5);
  throwsExactly(
    () => client.join('u', 's', 'x', 'wss://quiet.example'),
    Error,
    'join failed: Invalid arguments',
  );
  assert.equal(client.uuid(), '');
});

test('parameter records reach the library as read from the script object', () => {
  const cases = [
    ['setAudioParams', {}, { audio: DEFAULT_AUDIO }],
    ['setAudioParams', [], { audio: DEFAULT_AUDIO }],
    ['setAudioParams', { codec: '1', channel: true, duration: null }, { audio: DEFAULT_AUDIO }],
    [
      'setAudioParams',
      Object.create({ duration: 10, frameSize: 480 }),
      { audio: { ...DEFAULT_AUDIO, duration: 10, frameSize: 480 } },
    ],
    ['setAudioParams', { codec: 0 }, { error: 'AudioParams: codec must be set (e.g., OPUS=4)' }],
    [
      'setAudioParams',
      { sampleRate: 2 },
      { error: 'AudioParams: OPUS codec requires 48kHz sample rate (sampleRate=3)' },
    ],
    ['setVideoParams', {}, { error: 'VideoParams: resolution must be set (e.g., HD=2)' }],
    ['setVideoParams', { resolution: 2 }, { video: { ...UNSET_VIDEO, resolution: 2 } }],
    [
      'setVideoParams',
      { resolution: 2, fps: 2.5, codec: null, dataOpt: '4' },
      { video: { ...UNSET_VIDEO, resolution: 2, fps: 2 } },
    ],
    [
      'setVideoParams',
      Object.assign(() => {}, { resolution: 3, codec: 7, fps: 30 }),
      { video: { ...UNSET_VIDEO, resolution: 3, codec: 7, fps: 30 } },
    ],
  ];
  const { client } = newClient();
  client.enableAudio(true);
  client.enableVideo(true);
  for (const [method, params, expected] of cases) {
    const before = control.calls('vlox_config').length;
    if (expected.error) {
      throwsExactly(() => client[method](params), Error, expected.error);
      assert.equal(control.calls('vlox_config').length, before, 'a refused record was sent');
      continue;
    }
    assert.equal(client[method](params, 'ignored'), true);
    const [kind, record] = Object.entries(expected)[0];
    assert.deepEqual(lastConfig()[kind], record, `${method}(${JSON.stringify(params)})`);
  }
});

test('desktop-share records are kept and sent with the next configuration', () => {
  const { client } = newClient();
  assert.equal(client.setDeskshareParams({}), true);
  assert.equal(client.setDeskshareParams({ codec: 7, resolution: 3, fps: 2.5, dataOpt: 9 }), true);
  assert.deepEqual(control.calls('vlox_config'), []); // desktop share is off
  client.enableAudio(true);
  assert.deepEqual(lastConfig().ds, { contentType: 0, codec: 7, resolution: 3, fps: 2 });
});

test('enable methods switch one media type each and ignore further arguments', () => {
  const { client } = newClient();
  const masks = [
    [() => client.enableAudio(true, 'ignored'), 1],
    [() => client.enableVideo(true), 3],
    [() => client.enableTranscript(true), 11],
    [() => client.enableVideo(false), 9],
    [() => client.enableAudio(false), 8],
  ];
  for (const [call, mask] of masks) {
    assert.equal(call(), true);
    assert.deepEqual(lastConfig().ints, [mask, 0]);
  }
});

test('subscription elements are converted to 32-bit integers', () => {
  const client = confirmedClient();
  const cases = [
    [[3.7], [3]],
    [[-1], [-1]],
    [[NaN], [0]],
    [
      [Infinity, -Infinity],
      [0, 0],
    ],
    [[2 ** 32 + 3], [3]],
    [[-2.9], [-2]],
    [
      [5, 5],
      [5, 5],
    ],
  ];
  for (const method of ['subscribeEvent', 'unsubscribeEvent']) {
    for (const [events, expected] of cases) {
      control.clearCalls();
      assert.equal(client[method](events), true);
      const fn = method === 'subscribeEvent' ? 'vlox_subscribe_event' : 'vlox_unsubscribe_event';
      assert.deepEqual(
        control.calls().map((c) => [c.function, c.events]),
        [[fn, expected]],
      );
    }
  }
  control.clearCalls();
  assert.equal(client.subscribeEvent([4], 'ignored', 9), true);
  assert.deepEqual(
    control.calls('vlox_subscribe_event').map((c) => c.events),
    [[4]],
  );
});

test('a non-number element refuses the whole list before the library is called', () => {
  const client = confirmedClient();
  // eslint-disable-next-line no-sparse-arrays, no-new-wrappers
  const lists = [[1, 'x'], [1, , 3], [1, undefined], [{}], [null], [1n], [new Number(2)]];
  for (const method of ['subscribeEvent', 'unsubscribeEvent']) {
    for (const events of lists) {
      throwsExactly(() => client[method](events), TypeError, 'A number was expected');
      assert.deepEqual(control.calls(), []);
    }
  }
});

test('subscriptions before the join confirmation wait for it', () => {
  const { client, handle } = newClient();
  joinQuietly(client);
  assert.equal(client.subscribeEvent([2, 3]), true);
  assert.equal(client.subscribeEvent([3, 6]), true);
  assert.deepEqual(control.calls('vlox_subscribe_event'), []);
  control.fire(handle, { kind: 'joinConfirm', code: 0 });
  assert.deepEqual(
    control.calls('vlox_subscribe_event').map((c) => c.events),
    [[2, 3, 6]],
  );
});

test('subscriptions of a released client', () => {
  const client = confirmedClient();
  assert.equal(client.release(), true);
  control.clearCalls();
  for (const method of ['subscribeEvent', 'unsubscribeEvent']) {
    assert.equal(client[method]([]), true);
    throwsExactly(() => client[method]([3]), Error, 'SDK not initialized');
  }
  assert.deepEqual(control.calls(), []);
});

test('library refusals of subscriptions are Errors without code', () => {
  const client = confirmedClient();
  control.inject('vlox_subscribe_event', 5);
  throwsExactly(() => client.subscribeEvent([3]), Error, 'subscribe_event failed');
  control.inject('vlox_unsubscribe_event', 1);
  throwsExactly(
    () => client.unsubscribeEvent([3]),
    Error,
    'unsubscribe_event failed: Operation timed out',
  );
});

test('callback setters take the first argument and ignore the rest', async () => {
  await withClient(async (client, handle) => {
    const codes = [];
    assert.equal(
      client.onJoinConfirm((code) => codes.push(code), 1, 2),
      true,
    );
    control.fire(handle, { kind: 'joinConfirm', code: 6 });
    await until(() => codes.length === 1);
    assert.deepEqual(codes, [6]);
  });
});
