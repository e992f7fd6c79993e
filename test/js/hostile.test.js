'use strict';
// Hostile arguments in every argument position of the constructor and of the
// 24 methods, on a live client and on a released one; methods called on wrong
// receivers; static methods with odd receivers. Every outcome is checked: the
// value returned, or the class and message of what is thrown (for a media
// parameter record the core refuses, the class and the message's prefix: the
// rules are the core's validation cases). Only the module's own TypeErrors and
// Errors come out, or the error a hostile value throws itself while it is read
// (a getter, a Proxy trap).
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const {
  vlox,
  control,
  gc,
  buildDir,
  joinQuietly,
  until,
  SETTERS: callbackMethods,
} = require('./helpers');
const { loadNative } = require('../../lib/load');
const { internalFor } = require('../../lib/native-internal');
const {
  Hostile,
  hostileValues,
  returns,
  typeError,
  error,
  attempt,
  mismatch,
  modelled,
  isArray,
  asReceived,
  asKept,
  int32,
  recordDefaults,
  paramsOutcome,
  readEvents,
} = require('./fuzz/model');

const { Client } = vlox;

// Joined clients are held until they are released; released ones must then
// be collected.
let liveClients = 0;
const finalized = new FinalizationRegistry(() => {
  liveClients--;
});
const joined = [];
function track(client) {
  liveClients++;
  finalized.register(client, null);
  return client;
}

// Not inline in the hook: a suspended async frame would keep the last client alive.
function releaseJoined() {
  for (const client of joined.splice(0)) client.release();
}

after(async () => {
  releaseJoined();
  for (let i = 0; i < 200 && liveClients > 0; i++) {
    gc();
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.equal(liveClients, 0, 'every client of this file was collected');
});

// Checks the outcome of `call` against `expected`; answers whether it returned.
function check(label, call, expected) {
  const outcome = attempt(call);
  const wrong = mismatch(expected, outcome);
  assert.equal(wrong, null, `${label}: ${wrong}`);
  return !outcome.thrown;
}

// ---- Methods and clients ----------------------------------------------------

// Each method with parameter objects that pass, into which hostile values are put.
const paramMethods = [
  ['setAudioParams', 'audio', [{}, { codec: 1, sampleRate: 1, frameSize: 320 }]],
  ['setVideoParams', 'video', [{ resolution: 2 }, { resolution: 2, codec: 7, fps: 30 }]],
  ['setDeskshareParams', 'ds', [{}, { codec: 6, fps: 5 }]],
];

// A client joined as "u0"/"s0", its join confirmed, audio, video and desktop
// share switched on; with `released`, then released.
function makeClient(released) {
  vlox.Client.initialize();
  const client = track(new Client());
  const handle = control.lastHandle();
  client.enableAudio(true);
  client.enableVideo(true);
  client.onDeskshareData(() => {});
  client.join('u0', 's0', 'signature', 'wss://quiet.example');
  assert.equal(control.fire(handle, { kind: 'joinConfirm', code: 0 }), true);
  if (released) assert.equal(client.release(), true);
  else joined.push(client);
  return { client, handle, released, uuid: 'u0', streamId: 's0' };
}

function callsOf(ctx, fn) {
  return control.calls(fn).filter((c) => !ctx || c.handle === ctx.handle);
}

const states = [
  ['live', false],
  ['released', true],
];

// ---- Constructor and static methods -----------------------------------------

test('the constructor ignores its arguments, whatever they are', () => {
  for (const [name, v] of hostileValues()) {
    const before = control.lastHandle();
    const made = new Client(v, v, v);
    assert.ok(made instanceof Client, name);
    assert.equal(control.lastHandle(), before + 1, `${name}: one handle allocated`);
    assert.equal(made.release(), true, name);
  }
});

test('initialize takes strings and numbers and falls back to its defaults for anything else', () => {
  const positions = [
    [
      1,
      (v) => Client.initialize(v),
      (v) => [[typeof v === 'string' && v !== '' ? asReceived(v) : null, ''], [1]],
    ],
    [
      2,
      (v) => Client.initialize('key', v),
      (v) => [['key', ''], [typeof v === 'number' ? int32(v) : 1]],
    ],
    [
      3,
      (v) => Client.initialize('key', 2, v),
      (v) => [['key', typeof v === 'string' ? asReceived(v) : ''], [2]],
    ],
  ];
  for (const [position, call, received] of positions) {
    for (const [name, v] of hostileValues()) {
      const label = `initialize position ${position}: ${name}`;
      control.clearCalls();
      check(label, () => call(v), returns(true));
      const calls = callsOf(null, 'vlox_init');
      assert.equal(calls.length, 1, label);
      assert.deepEqual([calls[0].strings, calls[0].ints], received(v), label);
    }
  }
});

test('uninitialize ignores its arguments', () => {
  for (const [name, v] of hostileValues()) {
    check(`uninitialize(${name})`, () => Client.uninitialize(v, v), returns(true));
    assert.equal(control.initialized(), false, name);
  }
  Client.initialize();
});

test('static methods work whatever their receiver', () => {
  for (const [name, v] of hostileValues()) {
    check(`initialize.call(${name})`, () => Client.initialize.call(v), returns(true));
    check(`uninitialize.call(${name})`, () => Client.uninitialize.call(v), returns(true));
  }
  Client.initialize();
});

// ---- Instance methods, per argument position --------------------------------

for (const [state, released] of states) {
  test(`join on a ${state} client: four strings are required, the fifth argument is optional`, () => {
    const ctx = makeClient(released);
    const { client } = ctx;
    const strings = ['u1', 's1', 'sig1', 'wss://quiet.example'];
    for (let position = 1; position <= 5; position++) {
      for (const [name, v] of hostileValues()) {
        const label = `join position ${position} (${state}): ${name}`;
        const args = [...strings];
        args[position - 1] = v;
        control.clearCalls();
        let expected;
        if (position <= 4 && typeof v !== 'string') expected = typeError('Wrong arguments');
        else if (released) expected = error('set_callbacks failed: Resource does not exist');
        else expected = returns(true);
        check(label, () => client.join(...args), expected);
        if (expected.value) {
          ctx.uuid = asKept(args[0]);
          ctx.streamId = asKept(args[1]);
          const [call] = callsOf(ctx, 'vlox_join');
          assert.deepEqual(call.strings, args.slice(0, 4).map(asReceived), label);
          assert.deepEqual(
            call.ints,
            [position === 5 && typeof v === 'number' ? int32(v) : -1],
            label,
          );
        } else {
          assert.equal(callsOf(ctx, 'vlox_join').length, 0, `${label}: not joined`);
        }
        assert.equal(client.uuid(), ctx.uuid, `${label}: uuid is the last successful join's`);
        assert.equal(client.streamId(), ctx.streamId, label);
      }
    }
    for (const [name, v] of hostileValues()) {
      for (const args of [[], [v], [v, v], [v, v, v], ['a', 'b', 'c']]) {
        check(
          `join with ${args.length} arguments (${name})`,
          () => client.join(...args),
          typeError('Wrong number of arguments'),
        );
      }
    }
  });

  test(`poll, release, uuid and streamId on a ${state} client ignore their arguments`, () => {
    const ctx = makeClient(released);
    const { client } = ctx;
    for (const [name, v] of hostileValues()) {
      check(
        `poll(${name})`,
        () => client.poll(v, v),
        released ? error('poll failed: Resource does not exist') : returns(true),
      );
      check(`uuid(${name})`, () => client.uuid(v), returns('u0'));
      check(`streamId(${name})`, () => client.streamId(v), returns('s0'));
    }
    for (const [name, v] of hostileValues()) {
      check(`release(${name})`, () => client.release(v, v), returns(true));
    }
    assert.equal(client.uuid(), 'u0');
  });

  test(`enableAudio, enableVideo and enableTranscript on a ${state} client take booleans only`, () => {
    const { client } = makeClient(released);
    for (const method of ['enableAudio', 'enableVideo', 'enableTranscript']) {
      for (const [name, v] of hostileValues()) {
        check(
          `${method}(${name})`,
          () => client[method](v),
          typeof v === 'boolean' ? returns(true) : typeError('Boolean argument expected'),
        );
      }
      check(`${method}()`, () => client[method](), typeError('Boolean argument expected'));
    }
  });

  test(`media parameter methods on a ${state} client: the argument`, () => {
    const ctx = makeClient(released);
    for (const [method, kind] of paramMethods) {
      for (const [name, v] of hostileValues()) {
        const outcome = paramsOutcome(kind, v);
        const label = `${method}(${name}) (${state})`;
        control.clearCalls();
        const taken = check(label, () => ctx.client[method](v), outcome.expected);
        if (!released) {
          const configs = callsOf(ctx, 'vlox_config');
          assert.equal(configs.length, taken ? 1 : 0, `${label}: configurations sent`);
          if (taken) assert.deepEqual({ ...configs[0][kind] }, outcome.record, label);
        }
      }
      check(`${method}()`, () => ctx.client[method](), typeError('Object argument expected'));
    }
  });

  test(`media parameter methods on a ${state} client: each property`, () => {
    const ctx = makeClient(released);
    for (const [method, kind, bases] of paramMethods) {
      for (const [key, base] of Object.keys(recordDefaults[kind]).flatMap((k) =>
        bases.map((b) => [k, b]),
      )) {
        for (const [name, v] of hostileValues()) {
          const arg = { ...base, [key]: v };
          const outcome = paramsOutcome(kind, arg);
          const label = `${method}({ ...${JSON.stringify(base)}, ${key}: ${name} }) (${state})`;
          control.clearCalls();
          const taken = check(label, () => ctx.client[method](arg), outcome.expected);
          if (!released) {
            const configs = callsOf(ctx, 'vlox_config');
            assert.equal(configs.length, taken ? 1 : 0, `${label}: configurations sent`);
            if (taken) assert.deepEqual({ ...configs[0][kind] }, outcome.record, label);
          }
        }
      }
    }
  });

  test(`the nine callback setters on a ${state} client take functions only`, () => {
    const { client } = makeClient(released);
    for (const method of callbackMethods) {
      for (const [name, v] of hostileValues()) {
        let expected = typeError('Function argument expected');
        if (typeof v === 'function') {
          expected =
            released && method === 'onUserUpdate' ? error('SDK not initialized') : returns(true);
        }
        check(`${method}(${name}) (${state})`, () => client[method](v), expected);
      }
      check(`${method}()`, () => client[method](), typeError('Function argument expected'));
    }
  });

  test(`subscribeEvent and unsubscribeEvent on a ${state} client: arrays of numbers only`, () => {
    const ctx = makeClient(released);
    const fn = {
      subscribeEvent: 'vlox_subscribe_event',
      unsubscribeEvent: 'vlox_unsubscribe_event',
    };
    for (const method of Object.keys(fn)) {
      const shapes = [
        ['as the argument', (v) => v],
        ['as the only element', (v) => [v]],
        ['after a valid element', (v) => [3, v]],
      ];
      for (const [shape, make] of shapes) {
        for (const [name, v] of hostileValues()) {
          const arg = make(v);
          const label = `${method} with ${name} ${shape} (${state})`;
          let expected;
          let events = null;
          if (!isArray(arg)) {
            expected = typeError('Array of event types expected');
          } else {
            events = modelled(() => readEvents(arg));
            if ('error' in events) expected = events;
            else if (events.length === 0) expected = returns(true);
            else expected = released ? error('SDK not initialized') : returns(true);
          }
          control.clearCalls();
          check(label, () => ctx.client[method](arg, v), expected);
          const calls = callsOf(ctx, fn[method]);
          if (expected.value && events.length > 0 && !released) {
            assert.equal(calls.length, 1, label);
            assert.equal(calls[0].ints[0], events.length, label);
            assert.deepEqual(calls[0].events, events, label);
          } else {
            assert.equal(calls.length, 0, `${label}: the library is not called`);
          }
        }
      }
      check(`${method}()`, () => ctx.client[method](), typeError('Array of event types expected'));
    }
  });
}

test('a sparse array of length 2^32-1 is refused at its first hole', (t) => {
  const { client } = makeClient(false);
  control.clearCalls();
  const sparse = [];
  sparse.length = 2 ** 32 - 1;
  for (const [name, array] of [
    ['all holes', sparse],
    ['holes after a number', Object.assign([...[3]], { length: 2 ** 32 - 1 })],
  ]) {
    const started = process.hrtime.bigint();
    for (const method of ['subscribeEvent', 'unsubscribeEvent']) {
      check(`${method}(${name})`, () => client[method](array), typeError('A number was expected'));
    }
    t.diagnostic(
      `${name}: ${(Number(process.hrtime.bigint() - started) / 1e6).toFixed(3)} ms for both calls`,
    );
  }
  assert.equal(
    callsOf(null, 'vlox_subscribe_event').length + callsOf(null, 'vlox_unsubscribe_event').length,
    0,
  );
});

// ---- Receivers, extra arguments, construction ---------------------------------

// In an order that leaves release last.
const validArgs = {
  join: ['u', 's', 'sig', 'wss://quiet.example', 1],
  poll: [],
  uuid: [],
  streamId: [],
  enableAudio: [true],
  enableVideo: [false],
  enableTranscript: [true],
  setDeskshareParams: [{}],
  setAudioParams: [{}],
  setVideoParams: [{ resolution: 2 }],
  subscribeEvent: [[3]],
  unsubscribeEvent: [[3]],
  ...Object.fromEntries(callbackMethods.map((m) => [m, [() => {}]])),
  release: [],
};

test('the prototype carries the 22 instance methods, each of which is listed here', () => {
  const names = Object.getOwnPropertyNames(Client.prototype).filter((n) => n !== 'constructor');
  assert.deepEqual(names.sort(), Object.keys(validArgs).sort());
});

test('instance methods called on a wrong receiver throw TypeError "Illegal invocation"', () => {
  const client = track(new Client());
  const receivers = [
    ...hostileValues(),
    ['Client.prototype', Client.prototype],
    ['Object.create(Client.prototype)', Object.create(Client.prototype)],
    ['the class', Client],
    ['a Proxy of a client', new Proxy(client, {})],
    ["a client's own method", client.poll],
  ];
  for (const method of Object.keys(validArgs)) {
    const fn = Client.prototype[method];
    for (const [name, receiver] of receivers) {
      check(
        `Client.prototype.${method}.call(${name})`,
        () => fn.apply(receiver, validArgs[method]),
        typeError('Illegal invocation'),
      );
    }
    const detached = client[method];
    check(
      `detached ${method}()`,
      () => detached(...validArgs[method]),
      typeError('Illegal invocation'),
    );
  }
});

// A second copy of the module in the process (the package installed twice, or
// another build) has its own class: to either copy a client of the other is a
// wrong receiver, and a function marked by the other's internal object is a
// plain script function that gets only the kind's arguments.
test('another copy of the module: its clients are wrong receivers, its marks mean nothing', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-copy-'));
  fs.copyFileSync(path.join(buildDir, 'vlox.node'), path.join(dir, 'vlox.node'));
  // The same library: the stand-in's control interface reaches both copies' clients.
  fs.symlinkSync(
    fs.realpathSync(path.join(buildDir, 'libvloxdk.so.0')),
    path.join(dir, 'libvloxdk.so.0'),
  );
  const other = loadNative(path.join(dir, 'vlox.node'));
  const foreign = new other.Client();
  const client = track(new Client());
  const handle = control.lastHandle();
  for (const method of ['uuid', 'onAudioData', 'subscribeEvent', 'release']) {
    for (const [label, fn, receiver] of [
      ['this copy', Client.prototype[method], foreign],
      ['the other copy', other.Client.prototype[method], client],
    ])
      check(
        `${method} of ${label} on a client of the other`,
        () => fn.apply(receiver, validArgs[method]),
        typeError('Illegal invocation'),
      );
  }
  const mark = internalFor(other, foreign).delivery;
  assert.equal(internalFor(other, client), internalFor(vlox, client));
  let args = null;
  client.onAudioData(
    mark((...got) => {
      args = got.length;
    }),
  );
  joinQuietly(client);
  control.fire(handle, { kind: 'audio', payload: 'abc', timestamp: 7, userName: 'A', userId: 1 });
  await until(() => args !== null);
  assert.equal(args, 4);
  client.release();
  foreign.release();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('instance methods work on clients made by subclasses and Reflect.construct', () => {
  class Sub extends Client {}
  function Other() {}
  const made = [
    new Sub(),
    Reflect.construct(Client, [], Other),
    Object.setPrototypeOf(new Client(), null),
  ];
  for (const client of made) {
    track(client);
    Client.initialize();
    assert.equal(Client.prototype.join.call(client, 'sub', 's', 'x', 'wss://quiet.example'), true);
    assert.equal(Client.prototype.uuid.call(client), 'sub');
    assert.equal(Client.prototype.release.call(client), true);
  }
  assert.throws(
    () =>
      Reflect.construct(
        Client,
        [],
        new Proxy(function target() {}, {
          get() {
            throw new Hostile('new.target');
          },
        }),
      ),
    (err) => err instanceof Hostile && err.message === 'new.target',
  );
});

test('extra arguments, many of them and hostile, are ignored by every method', () => {
  const client = track(new Client());
  Client.initialize();
  const extra = hostileValues().map(([, v]) => v);
  const many = [
    ...extra,
    ...new Array(10000).fill(
      new Proxy(
        {},
        {
          get() {
            throw new Hostile('read');
          },
        },
      ),
    ),
  ];
  for (const method of Object.keys(validArgs)) {
    const value = client[method](...validArgs[method], ...many);
    if (method === 'uuid') assert.equal(value, 'u', method);
    else if (method === 'streamId') assert.equal(value, 's', method);
    else assert.equal(value, true, method);
  }
  assert.equal(Client.initialize('key', 3, 'opt', ...many), true);
  assert.equal(Client.uninitialize(...many), true);
  Client.initialize();
});

test('instance methods called with new throw a TypeError, and the process lives on', () => {
  const client = track(new Client());
  for (const method of Object.keys(validArgs)) {
    const Fn = client[method];
    assert.throws(
      () => new Fn(...validArgs[method]),
      (err) => {
        assert.equal(err.constructor, TypeError, method);
        assert.equal(err.message, 'Client methods are not constructors', method);
        return true;
      },
    );
  }
  // Static methods are plain functions: with new they run and give an object.
  assert.equal(typeof new Client.initialize(), 'object');
  assert.equal(typeof new Client.uninitialize(), 'object');
  Client.initialize();
});
