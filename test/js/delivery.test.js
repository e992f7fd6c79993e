'use strict';
// Notifications from the library reaching script functions: from a library
// thread and from inside poll, with their exact argument shapes.
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const {
  vlox,
  control,
  gc,
  newClient,
  withClient,
  ticks,
  until,
  throwsExactly,
  SETTER_OF,
} = require('./helpers');

// A script function that records its receiver and arguments. It is not an
// arrow function, so `this` is the receiver it was called with.
function recorder() {
  const calls = [];
  const fn = function (...args) {
    calls.push({ self: this, args });
  };
  return { fn, calls, args: () => calls.map((c) => c.args) };
}

const thread = (handle, event) => assert.equal(control.fire(handle, event, 'thread'), true);

beforeEach(() => control.reset());

test('every kind arrives from a library thread with its exact arguments', async () => {
  const media = (kind) => [
    { kind, payload: 'abc', timestamp: 123, userName: 'Bo', userId: 9 },
    [Buffer.from('abc'), 3, 123, { userName: 'Bo', userId: 9 }],
  ];
  const cases = [
    [{ kind: 'joinConfirm', code: 7 }, [7]],
    [
      {
        kind: 'sessionUpdate',
        code: 2,
        sessionId: 'sess',
        streamId: 'str',
        meetingId: 'meet',
        statTime: 1700,
        status: 0,
      },
      [
        2,
        {
          sessionId: 'sess',
          streamId: 'str',
          meetingId: 'meet',
          statTime: 1700,
          status: 0,
          isActive: true,
          isPaused: false,
        },
      ],
    ],
    [
      { kind: 'userUpdate', code: 1, participantId: -42, participantName: 'Ann' },
      [1, { id: -42, name: 'Ann' }],
    ],
    media('audio'),
    media('video'),
    media('deskshare'),
    media('transcript'),
    [{ kind: 'leave', code: 3 }, [3]],
    [{ kind: 'eventEx', text: '{"x":"ü"}' }, ['{"x":"ü"}']],
  ];
  await withClient(async (client, handle) => {
    for (const [event, expected] of cases) {
      const r = recorder();
      assert.equal(client[SETTER_OF[event.kind]](r.fn), true);
      thread(handle, event);
      await until(() => r.calls.length === 1);
      await ticks();
      assert.equal(r.calls.length, 1, event.kind);
      assert.equal(r.calls[0].self, undefined, event.kind);
      assert.deepEqual(r.calls[0].args, expected, event.kind);
    }
  });
});

test('records carry their keys in a fixed order', async () => {
  await withClient(async (client, handle) => {
    const session = recorder();
    const user = recorder();
    const audio = recorder();
    client.onSessionUpdate(session.fn);
    client.onUserUpdate(user.fn);
    client.onAudioData(audio.fn);
    thread(handle, { kind: 'sessionUpdate', code: 1, sessionId: 's' });
    thread(handle, { kind: 'userUpdate', code: 0, participantId: 1 });
    thread(handle, { kind: 'audio', payload: 'a', userId: 1 });
    await until(() => session.calls.length + user.calls.length + audio.calls.length === 3);
    assert.deepEqual(Object.keys(session.calls[0].args[1]), [
      'sessionId',
      'streamId',
      'meetingId',
      'statTime',
      'status',
      'isActive',
      'isPaused',
    ]);
    assert.deepEqual(Object.keys(user.calls[0].args[1]), ['id', 'name']);
    assert.deepEqual(Object.keys(audio.calls[0].args[3]), ['userName', 'userId']);
  });
});

test('session status predicates and a negative statTime', async () => {
  const cases = [
    [0, -5, true, false],
    [1, 0, false, true],
    [2, -2147483648, false, false],
  ];
  await withClient(async (client, handle) => {
    const r = recorder();
    client.onSessionUpdate(r.fn);
    for (const [status, statTime] of cases) {
      thread(handle, { kind: 'sessionUpdate', code: 4, status, statTime });
    }
    await until(() => r.calls.length === cases.length);
    const seen = r.args().map(([, s]) => [s.status, s.statTime, s.isActive, s.isPaused]);
    assert.deepEqual(seen, cases);
  });
});

test('media values at their edges', async () => {
  const cases = [
    [{ payload: Buffer.from([0xab]), timestamp: 0 }, [Buffer.from([0xab]), 1, 0, '', 0]],
    [{ payload: 'x', timestamp: 2n ** 53n + 1n }, [Buffer.from('x'), 1, 2 ** 53, '', 0]],
    [{ payload: 'x', timestamp: 2n ** 64n - 1n }, [Buffer.from('x'), 1, 2 ** 64, '', 0]],
    [{ payload: 'xy', userName: '', userId: -1 }, [Buffer.from('xy'), 2, 0, '', -1]],
    [{ payload: 'xy', nullUserName: true, userId: 5 }, [Buffer.from('xy'), 2, 0, '', 5]],
    [{ payload: Buffer.alloc(3), userName: 'Zoë' }, [Buffer.alloc(3), 3, 0, 'Zoë', 0]],
  ];
  await withClient(async (client, handle) => {
    const r = recorder();
    client.onVideoData(r.fn);
    for (const [values] of cases) thread(handle, { kind: 'video', ...values });
    await until(() => r.calls.length === cases.length);
    const seen = r.args().map(([data, length, timestamp, meta]) => {
      assert.ok(Buffer.isBuffer(data));
      return [data, length, timestamp, meta.userName, meta.userId];
    });
    assert.deepEqual(
      seen,
      cases.map(([, expected]) => expected),
    );
  });
});

test('an empty participant name arrives as the empty string', async () => {
  await withClient(async (client, handle) => {
    const r = recorder();
    client.onUserUpdate(r.fn);
    thread(handle, { kind: 'userUpdate', code: 0, participantId: 3, participantName: '' });
    thread(handle, { kind: 'userUpdate', code: 1, participantId: 4, nullParticipantName: true });
    await until(() => r.calls.length === 2);
    assert.deepEqual(r.args(), [
      [0, { id: 3, name: '' }],
      [1, { id: 4, name: '' }],
    ]);
  });
});

test('a Buffer kept by the script keeps its bytes', async () => {
  await withClient(async (client, handle) => {
    const r = recorder();
    client.onAudioData(r.fn);
    thread(handle, { kind: 'audio', payload: 'first' });
    await until(() => r.calls.length === 1);
    const kept = r.calls[0].args[0];
    for (let i = 0; i < 20; i++) thread(handle, { kind: 'audio', payload: 'later'.repeat(i + 1) });
    await until(() => r.calls.length === 21);
    assert.equal(kept.toString(), 'first');
    assert.equal(r.calls[20].args[0].toString(), 'later'.repeat(20));
  });
});

test('large payloads, handed over in their own memory, arrive whole and stay so', async () => {
  await withClient(async (client, handle) => {
    const r = recorder();
    client.onVideoData(r.fn);
    const sizes = [64 * 1024 - 1, 64 * 1024, 3 * 1024 * 1024 + 5];
    const payloads = sizes.map((n, i) => Buffer.alloc(n, 0x41 + i));
    for (const payload of payloads) thread(handle, { kind: 'video', payload });
    await until(() => r.calls.length === sizes.length);
    for (let i = 0; i < 5; i++)
      thread(handle, { kind: 'video', payload: Buffer.alloc(sizes[2], 0x7a) });
    await until(() => r.calls.length === sizes.length + 5);
    gc();
    r.calls.slice(0, sizes.length).forEach(({ args: [data, length] }, i) => {
      assert.ok(Buffer.isBuffer(data));
      assert.equal(length, sizes[i]);
      assert.ok(data.equals(payloads[i]), `payload ${i} changed`);
    });
  });
});

test('small payloads past what their reusable memory holds arrive whole, in order, and stay so', async () => {
  // A flood of 2 KiB payloads that the script does not take for a while: more
  // than the channel's reusable memory for small items holds (64 MiB), so the
  // later ones take the plain way while the first are still queued. Every
  // Buffer is its own: kept Buffers do not change when their memory is reused.
  const count = 40000;
  const size = 2048;
  await withClient(async (client, handle) => {
    let n = 0;
    let last = -1n;
    let faults = 0;
    const kept = [];
    client.onAudioData((data, length, timestamp) => {
      if (n++ === 0) {
        const end = Date.now() + 1500;
        while (Date.now() < end);
      }
      const stamp = data.readBigUInt64LE(0);
      if (length !== size || data.length !== size || data.byteOffset !== 0) faults++;
      if (data.buffer.byteLength !== size || stamp !== BigInt(timestamp) || stamp <= last) faults++;
      if (data[size - 1] !== 0x5a) faults++;
      last = stamp;
      if (n % 997 === 0) kept.push([data, Buffer.from(data)]);
    });
    control.flood(handle, 'audio', count, size);
    await until(() => n === count, 60000);
    control.waitFloods();
    assert.equal(faults, 0);
    gc();
    for (const [data, copy] of kept) assert.ok(data.equals(copy));
  });
});

test('order is kept per kind over many notifications', async () => {
  const count = 300;
  await withClient(async (client, handle) => {
    const audio = recorder();
    const leave = recorder();
    const text = recorder();
    client.onAudioData(audio.fn);
    client.onLeave(leave.fn);
    client.onEventEx(text.fn);
    for (let i = 0; i < count; i++) {
      thread(handle, { kind: 'audio', payload: `p${i}`, timestamp: i });
      thread(handle, { kind: 'leave', code: i });
      thread(handle, { kind: 'eventEx', text: `t${i}` });
    }
    await until(() => audio.calls.length + leave.calls.length + text.calls.length === 3 * count);
    const expected = (f) => Array.from({ length: count }, (_, i) => f(i));
    assert.deepEqual(
      audio.args().map((a) => [a[0].toString(), a[2]]),
      expected((i) => [`p${i}`, i]),
    );
    assert.deepEqual(
      leave.args().map((a) => a[0]),
      expected((i) => i),
    );
    assert.deepEqual(
      text.args().map((a) => a[0]),
      expected((i) => `t${i}`),
    );
  });
});

test('notifications raised inside poll arrive after poll has returned', async () => {
  await withClient(async (client, handle) => {
    const leave = recorder();
    const audio = recorder();
    client.onLeave(leave.fn);
    client.onAudioData(audio.fn);
    for (let i = 0; i < 5; i++) {
      assert.equal(control.fire(handle, { kind: 'leave', code: i }, 'poll'), true);
      assert.equal(control.fire(handle, { kind: 'audio', payload: `a${i}` }, 'poll'), true);
    }
    await ticks();
    assert.equal(leave.calls.length + audio.calls.length, 0, 'delivered before poll');
    assert.equal(client.poll(), true);
    assert.equal(leave.calls.length + audio.calls.length, 0, 'delivered inside poll');
    await until(() => leave.calls.length === 5 && audio.calls.length === 5);
    assert.deepEqual(leave.args(), [[0], [1], [2], [3], [4]]);
    assert.deepEqual(
      audio.args().map((a) => a[0].toString()),
      ['a0', 'a1', 'a2', 'a3', 'a4'],
    );
  });
});

test('a replaced function still receives what was queued before it was replaced', async () => {
  await withClient(async (client, handle) => {
    const f = recorder();
    const g = recorder();
    client.onSessionUpdate(f.fn);
    // Nothing is delivered before the next await: these stay queued for f.
    for (const code of [1, 2, 3]) thread(handle, { kind: 'sessionUpdate', code });
    assert.equal(client.onSessionUpdate(g.fn), true);
    for (const code of [4, 5]) thread(handle, { kind: 'sessionUpdate', code });
    await until(() => f.calls.length + g.calls.length === 5);
    assert.deepEqual(
      f.args().map((a) => a[0]),
      [1, 2, 3],
    );
    assert.deepEqual(
      g.args().map((a) => a[0]),
      [4, 5],
    );
  });
});

test('a refused argument leaves the function set before in place', async () => {
  await withClient(async (client, handle) => {
    const r = recorder();
    client.onLeave(r.fn);
    throwsExactly(() => client.onLeave('f'), TypeError, 'Function argument expected');
    thread(handle, { kind: 'leave', code: 8 });
    await until(() => r.calls.length === 1);
    assert.deepEqual(r.args(), [[8]]);
  });
});

test('onUserUpdate on a released client ends with the core error', async () => {
  await withClient(async (client) => {
    assert.equal(client.release(), true);
    control.clearCalls();
    throwsExactly(() => client.onUserUpdate(recorder().fn), Error, 'SDK not initialized');
    assert.deepEqual(control.calls(), []);
  });
});

test('media setters switch their media type on, also before initialize', async () => {
  vlox.Client.uninitialize();
  assert.equal(control.initialized(), false);
  const defaultAudio = {
    contentType: 2,
    codec: 4,
    sampleRate: 3,
    channel: 2,
    dataOpt: 2,
    duration: 20,
    frameSize: 960,
  };
  const unsetVideo = { contentType: 0, codec: 0, resolution: 0, dataOpt: 0, fps: 0 };
  const unsetDs = { contentType: 0, codec: 0, resolution: 0, fps: 0 };
  await withClient(
    async (client) => {
      const steps = [
        ['onAudioData', 1, { audio: defaultAudio }],
        ['onVideoData', 3, { audio: defaultAudio, video: unsetVideo }],
        ['onDeskshareData', 7, { audio: defaultAudio, video: unsetVideo, ds: unsetDs }],
        ['onTranscriptData', 15, { audio: defaultAudio, video: unsetVideo, ds: unsetDs }],
        ['onAudioData', 15, { audio: defaultAudio, video: unsetVideo, ds: unsetDs }],
      ];
      for (const [setter, mask, records] of steps) {
        control.clearCalls();
        assert.equal(client[setter](recorder().fn), true);
        const calls = control.calls('vlox_config');
        assert.equal(calls.length, 1, setter);
        const sent = { ints: calls[0].ints };
        for (const kind of ['audio', 'video', 'ds']) {
          if (kind in calls[0]) sent[kind] = calls[0][kind];
        }
        assert.deepEqual(sent, { ints: [mask, 0], ...records }, setter);
      }
    },
    { join: false },
  );
});

test('a refused media setter leaves the media types alone', () => {
  const { client } = newClient();
  client.enableAudio(true);
  control.clearCalls();
  throwsExactly(() => client.onVideoData(42), TypeError, 'Function argument expected');
  assert.deepEqual(control.calls(), []);
  client.enableTranscript(true);
  assert.deepEqual(
    control.calls('vlox_config').map((c) => c.ints),
    [[9, 0]],
  );
});

// The platform treats exceptions left pending by Node-API 9 modules
// differently under its stricter policy; the module raises them itself, so
// both runs must show the exception as uncaught.
const throwingRuns = [
  ['by default', []],
  [
    'under the strict uncaught-exception policy',
    ['--force-node-api-uncaught-exceptions-policy=true'],
  ],
];
for (const [name, flags] of throwingRuns) {
  const title = `a throwing script function is an uncaught exception and delivery goes on, ${name}`;
  test(title, () => {
    const fixture = path.join(__dirname, 'fixtures', 'throwing-callback.js');
    const run = spawnSync(process.execPath, ['--expose-gc', ...flags, fixture], {
      encoding: 'utf8',
      timeout: 120000,
    });
    assert.equal(run.signal, null, run.stderr);
    assert.equal(run.status, 0, run.stderr);
    assert.deepEqual(run.stdout.trim().split('\n'), [
      'uncaught RangeError: leave 1',
      'leave 2',
      'collected',
    ]);
  });
}

test('every media Buffer owns its memory: its ArrayBuffer moves to a worker, whatever its size', async () => {
  const { Worker } = require('node:worker_threads');
  const { once } = require('node:events');
  const worker = new Worker(
    `
    const { parentPort } = require('node:worker_threads');
    parentPort.on('message', ({ buffer, fill }) => {
      const bytes = new Uint8Array(buffer);
      parentPort.postMessage({ length: bytes.length, intact: bytes.every((b) => b === fill) });
    });`,
    { eval: true },
  );
  const sizes = [1, 1000, 64 * 1024 - 1, 64 * 1024, 64 * 1024 + 1, 1024 * 1024];
  try {
    await withClient(async (client, handle) => {
      const r = recorder();
      client.onVideoData(r.fn);
      sizes.forEach((n, i) =>
        thread(handle, { kind: 'video', payload: Buffer.alloc(n, 0x30 + i) }),
      );
      await until(() => r.calls.length === sizes.length);
      for (const [
        i,
        {
          args: [data],
        },
      ] of r.calls.entries()) {
        assert.equal(data.byteOffset, 0, `${sizes[i]}: the Buffer is the whole of its memory`);
        assert.equal(data.buffer.byteLength, sizes[i]);
        const reply = once(worker, 'message');
        worker.postMessage({ buffer: data.buffer, fill: 0x30 + i }, [data.buffer]);
        assert.equal(data.buffer.byteLength, 0, `${sizes[i]}: detached on the sending side`);
        assert.deepEqual(
          (await reply)[0],
          { length: sizes[i], intact: true },
          `${sizes[i]}: intact on arrival`,
        );
      }
    });
  } finally {
    await worker.terminate();
  }
});

test('session and participant objects are own data properties, whatever Object.prototype carries', async () => {
  const keys = [
    'sessionId',
    'streamId',
    'meetingId',
    'statTime',
    'status',
    'isActive',
    'isPaused',
    'id',
    'name',
  ];
  // The setters swallow the delivered values; anything else (the platform's
  // own objects set some of these keys) becomes an own property as usual.
  const delivered = new Set(['sess', 'str', 'meet', 'Ann']);
  for (const key of keys) {
    Object.defineProperty(Object.prototype, key, {
      configurable: true,
      get() {
        return 'from the prototype';
      },
      set(v) {
        if (!delivered.has(v))
          Object.defineProperty(this, key, {
            value: v,
            writable: true,
            enumerable: true,
            configurable: true,
          });
      },
    });
  }
  try {
    await withClient(async (client, handle) => {
      const session = recorder();
      const user = recorder();
      client.onSessionUpdate(session.fn);
      client.onUserUpdate(user.fn);
      thread(handle, {
        kind: 'sessionUpdate',
        code: 1,
        sessionId: 'sess',
        streamId: 'str',
        meetingId: 'meet',
        statTime: 5,
        status: 1,
      });
      thread(handle, { kind: 'userUpdate', code: 0, participantId: 7, participantName: 'Ann' });
      await until(() => session.calls.length === 1 && user.calls.length === 1);
      const own = (o) =>
        Object.fromEntries(
          Object.entries(Object.getOwnPropertyDescriptors(o)).map(([k, d]) => [
            k,
            [d.value, d.writable, d.enumerable, d.configurable],
          ]),
        );
      assert.deepEqual(own(session.calls[0].args[1]), {
        sessionId: ['sess', true, true, true],
        streamId: ['str', true, true, true],
        meetingId: ['meet', true, true, true],
        statTime: [5, true, true, true],
        status: [1, true, true, true],
        isActive: [false, true, true, true],
        isPaused: [true, true, true, true],
      });
      assert.deepEqual(own(user.calls[0].args[1]), {
        id: [7, true, true, true],
        name: ['Ann', true, true, true],
      });
    });
  } finally {
    for (const key of keys) delete Object.prototype[key];
  }
});

test('a long burst gives the event loop back: a timer runs between its deliveries', async () => {
  const { performance } = require('node:perf_hooks');
  const total = 600; // fewer than the platform delivers from one queue in one go
  await withClient(async (client, handle) => {
    let delivered = 0;
    client.onAudioData(() => {
      delivered++;
      const end = performance.now() + 0.5; // a slow consumer
      while (performance.now() < end);
    });
    control.flood(handle, 'audio', total, 16);
    control.waitFloods(); // the whole burst is queued before the loop turns
    const seenByTimer = [];
    const timer = setInterval(() => seenByTimer.push(delivered), 1);
    try {
      await until(() => delivered === total, 60000);
    } finally {
      clearInterval(timer);
    }
    assert.ok(
      seenByTimer.some((n) => n > 0 && n < total),
      `the timer saw only ${[...new Set(seenByTimer)]}`,
    );
  });
});
