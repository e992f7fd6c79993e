'use strict';
// A meeting whose connection drops joins again: the stand-in's interrupt=
// scenario end to end, and each outcome of an attempt fired by hand on a
// quiet stream (a new client per attempt, a refusal, a timeout, a leave).
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const {
  Meeting,
  codes,
  vlox,
  control,
  fire,
  joined,
  collect,
  until,
} = require('./meeting-helpers');
const { bind } = require('../../lib/meeting/meeting');

beforeEach(() => control.reset());

const FAST = { minDelay: 5, maxDelay: 20 };

function events(
  meeting,
  names = ['reconnecting', 'reconnected', 'participantJoined', 'participantLeft', 'leave'],
) {
  const seen = [];
  for (const name of names) meeting.on(name, (value) => seen.push([name, value]));
  return seen;
}

const named = (seen, n) => seen.filter(([name]) => name === n).map(([, v]) => v);

test('a dropped connection is joined again: consumers, stats and the timeline go on across it', async () => {
  const meeting = await Meeting.join({
    uuid: 'm',
    streamId: 'st',
    signature: 'x',
    url: 'sim:participants=3&seconds=3&pace=0&seed=3&interrupt=1,2',
    audio: true,
    transcript: true,
    reconnect: FAST,
  });
  const seen = events(meeting);
  const [audio, host] = await Promise.all([
    collect(meeting.audio()),
    collect(meeting.audio({ userId: 101 })),
  ]);
  assert.deepEqual(await meeting.left, { reason: 6, name: 'STOP_BC_MEETING_ENDED' });
  const reconnecting = named(seen, 'reconnecting');
  assert.equal(reconnecting.length, 2);
  for (const r of reconnecting) {
    assert.deepEqual(
      [r.attempt, r.reason, r.name],
      [1, 12, 'STOP_BC_MEETING_CONNECTION_INTERRUPTED'],
    );
    assert.ok(r.delay >= FAST.minDelay && r.delay <= FAST.maxDelay, String(r.delay));
  }
  const reconnected = named(seen, 'reconnected');
  assert.equal(reconnected.length, 2);
  assert.ok(reconnected.every((r) => r.attempt === 1 && r.downtime >= 0));
  assert.deepEqual(named(seen, 'leave'), [{ reason: 6, name: 'STOP_BC_MEETING_ENDED' }]);
  // The host's frames: one timeline, 20 ms apart, with nothing between each
  // drop and the join again (the stand-in's clock stands still at pace 0).
  const stamps = host.map((f) => f.timestamp);
  assert.deepEqual(
    stamps,
    [...Array(150).keys()].map((i) => i * 20),
  );
  assert.equal(meeting.stats().audio.frames, audio.length);
  // Those present are told again, not joined again.
  const joins = named(seen, 'participantJoined')
    .map((p) => p.id)
    .sort();
  assert.deepEqual(joins, [101, 102, 103]);
  assert.deepEqual(
    named(seen, 'participantLeft')
      .map((p) => p.id)
      .sort(),
    [101, 102, 103],
  );
  assert.equal(meeting.participants.size, 0);
  await meeting.leave();
});

test('each attempt is a new client; one not confirmed in time is followed by the next, and an exhausted retry ends the meeting', async () => {
  const { meeting, handle } = await joined({
    audio: true,
    // Long enough for the first confirmation to arrive on a loaded machine.
    timeout: 250,
    reconnect: { attempts: 2, ...FAST },
  });
  const seen = events(meeting);
  fire(handle, { kind: 'leave', code: 13 });
  const info = await meeting.left;
  assert.deepEqual(info, { reason: 13, name: 'STOP_BC_SIGNAL_CONNECTION_INTERRUPTED' });
  assert.deepEqual(
    named(seen, 'reconnecting').map((r) => r.attempt),
    [1, 2],
  );
  assert.deepEqual(named(seen, 'reconnected'), []);
  assert.equal(control.calls('vlox_join').length, 3);
  assert.equal(
    new Set(control.calls('vlox_join').map((c) => c.handle)).size,
    3,
    'a new client each time',
  );
  assert.equal(control.calls('vlox_release').length, 3, 'every client given back');
  await meeting.leave();
});

test('a join again that is refused is final; other stop reasons and reconnect: false end the meeting', async () => {
  {
    const { meeting, handle } = await joined({ reconnect: FAST });
    const seen = events(meeting);
    fire(handle, { kind: 'leave', code: 12 });
    await until(() => control.calls('vlox_join').length === 2);
    fire(control.lastHandle(), { kind: 'joinConfirm', code: 7 });
    const info = await meeting.left;
    assert.deepEqual(
      [info.reason, info.name, info.error.code, info.error.confirmCode],
      [12, 'STOP_BC_MEETING_CONNECTION_INTERRUPTED', codes.JOIN_REFUSED, 7],
    );
    assert.equal(named(seen, 'reconnecting').length, 1);
    await new Promise((resolve) => setTimeout(resolve, 50));
    assert.equal(control.calls('vlox_join').length, 2, 'never tried again');
  }
  for (const [options, reason] of [
    [{ reconnect: FAST }, 6],
    [{ reconnect: FAST }, 18],
    [{ reconnect: false }, 12],
  ]) {
    control.reset();
    const { meeting, handle } = await joined(options);
    const seen = events(meeting);
    fire(handle, { kind: 'leave', code: reason });
    assert.equal((await meeting.left).reason, reason);
    assert.deepEqual(named(seen, 'reconnecting'), [], JSON.stringify([options, reason]));
    assert.equal(control.calls('vlox_join').length, 1);
  }
});

test('after a join again, those not told of again have left; the others stay without a second participantJoined', async () => {
  const { meeting, handle } = await joined({ reconnect: FAST });
  fire(handle, { kind: 'userUpdate', code: 0, participantId: 1, participantName: 'Ann' });
  fire(handle, { kind: 'userUpdate', code: 0, participantId: 2, participantName: 'Bo' });
  await until(() => meeting.participants.size === 2);
  const seen = events(meeting);
  fire(handle, { kind: 'leave', code: 12 });
  await until(() => control.calls('vlox_join').length === 2);
  const again = control.lastHandle();
  fire(again, { kind: 'userUpdate', code: 0, participantId: 1, participantName: 'Ann' });
  fire(again, { kind: 'joinConfirm', code: 0 });
  await until(() => named(seen, 'participantLeft').length === 1, 5000);
  assert.deepEqual(named(seen, 'participantLeft'), [{ id: 2, name: 'Bo' }]);
  assert.deepEqual(named(seen, 'participantJoined'), []);
  assert.deepEqual([...meeting.participants.keys()], [1]);
  assert.equal(named(seen, 'reconnected').length, 1);
  await meeting.leave();
});

test('a stream that ends soon after a join again has those not told of again leave before its leave', async () => {
  const { meeting, handle } = await joined({ reconnect: FAST });
  fire(handle, { kind: 'userUpdate', code: 0, participantId: 1, participantName: 'Ann' });
  fire(handle, { kind: 'userUpdate', code: 0, participantId: 2, participantName: 'Bo' });
  await until(() => meeting.participants.size === 2);
  const seen = events(meeting);
  fire(handle, { kind: 'leave', code: 12 });
  await until(() => control.calls('vlox_join').length === 2);
  const again = control.lastHandle();
  fire(again, { kind: 'userUpdate', code: 0, participantId: 1, participantName: 'Ann' });
  fire(again, { kind: 'joinConfirm', code: 0 });
  await until(() => named(seen, 'reconnected').length === 1);
  fire(again, { kind: 'userUpdate', code: 1, participantId: 1, participantName: 'Ann' });
  fire(again, { kind: 'leave', code: 6 });
  await meeting.left;
  assert.deepEqual(
    seen
      .filter(([n]) => n !== 'reconnecting' && n !== 'reconnected')
      .map(([n, v]) => [n, v.id ?? v.reason]),
    [
      ['participantLeft', 1],
      ['participantLeft', 2],
      ['leave', 6],
    ],
  );
  assert.equal(meeting.participants.size, 0);
  await meeting.leave();
});

test("leave() while waiting to join again ends at once with the user's reason", async () => {
  const { meeting, handle } = await joined({ reconnect: { minDelay: 60000, maxDelay: 60000 } });
  const seen = events(meeting);
  fire(handle, { kind: 'leave', code: 12 });
  await until(() => named(seen, 'reconnecting').length === 1);
  await meeting.leave();
  assert.deepEqual(await meeting.left, { reason: 2, name: 'STOP_BC_USER_TRIGGERED' });
  assert.equal(control.calls('vlox_join').length, 1);
});

// The frames a dropped connection posted before it was given back still come
// while the meeting waits to join again; a leave() then waits for them too.
test('leave() while a dropped connection still delivers: its frames come first', async () => {
  const { meeting, handle } = await joined({ audio: true, reconnect: FAST });
  const COUNT = 2000;
  let taken = 0;
  let leaving = null;
  const consumer = (async () => {
    for await (const frame of meeting.audio({ maxBytes: 64 << 20 })) {
      taken += frame.data.length > 0 ? 1 : 0;
      if (!leaving && control.calls('vlox_release').some((c) => c.handle === handle))
        leaving = meeting.leave();
    }
  })();
  control.flood(handle, 'audio', COUNT, 256, 0);
  control.waitFloods(); // every frame is posted before the connection drops
  fire(handle, { kind: 'leave', code: 12 });
  await consumer;
  assert.notEqual(leaving, null, 'left while the dropped connection delivered');
  await leaving;
  assert.equal(taken, COUNT);
  assert.deepEqual([meeting.stats().audio.frames, meeting.stats().audio.dropped], [COUNT, 0]);
});

test('stats() while a dropped connection still delivers counts what its native queue dropped', async () => {
  let meeting = null;
  let seen = null;
  class Watched extends vlox.Client {
    release() {
      const released = super.release();
      // Read once the connection is given back, while it still delivers.
      queueMicrotask(() => {
        seen = seen || meeting.stats().audio;
      });
      return released;
    }
  }
  const { Meeting: Bound } = bind({ ...vlox, Client: Watched });
  const joining = Bound.join({
    uuid: 'u',
    streamId: 's',
    signature: 'x',
    url: 'wss://quiet.example',
    // Every frame is larger than the bound: each is dropped, and no frame tells it.
    audio: { maxBytes: 100, policy: 'drop-newest' },
    reconnect: { minDelay: 60000, maxDelay: 60000 },
  });
  const handle = control.lastHandle();
  fire(handle, { kind: 'joinConfirm', code: 0 });
  meeting = await joining;
  control.flood(handle, 'audio', 500, 256, 0);
  control.waitFloods();
  fire(handle, { kind: 'leave', code: 12 });
  await until(() => seen !== null);
  await meeting.leave();
  assert.deepEqual([seen.frames, seen.dropped], [0, 500]);
  assert.equal(meeting.stats().audio.dropped, 500);
});

test('reconnect options are checked', async () => {
  const base = { uuid: 'u', streamId: 's', signature: 'x', url: 'wss://quiet.example' };
  const cases = [
    [{ reconnect: 'yes' }, 'reconnect must be true, false or an object (got yes)'],
    [
      { reconnect: { attempts: -1 } },
      'reconnect.attempts must be an integer from 0 to 1000 (got -1)',
    ],
    [
      { reconnect: { minDelay: 'soon' } },
      'reconnect.minDelay must be a number of milliseconds from 0 to 2147483647 (got soon)',
    ],
    [
      { reconnect: { minDelay: 500, maxDelay: 100 } },
      'reconnect.maxDelay must be at least reconnect.minDelay (got 100 < 500)',
    ],
  ];
  for (const [options, message] of cases) {
    await assert.rejects(Meeting.join({ ...base, ...options }), {
      code: codes.INVALID_PARAMS,
      message,
    });
  }
});
