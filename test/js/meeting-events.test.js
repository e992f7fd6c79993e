'use strict';
// The events of a Meeting, fired one by one from the library's thread, and a
// whole simulated meeting.
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const {
  Meeting,
  codes,
  control,
  fire,
  joined,
  startJoin,
  collect,
  until,
  noticesDelivered,
} = require('./meeting-helpers');

beforeEach(() => control.reset());

function recorder(meeting) {
  const seen = [];
  for (const name of [
    'participantJoined',
    'participantLeft',
    'activeSpeaker',
    'session',
    'transcript',
    'event',
    'leave',
    'error',
  ]) {
    meeting.on(name, (value) => seen.push([name, value]));
  }
  return seen;
}

test('each event, with participants as a live Map', async () => {
  const { meeting, handle } = await joined({ transcript: true });
  const seen = recorder(meeting);
  fire(handle, { kind: 'userUpdate', code: 0, participantId: 7, participantName: 'Ann' });
  fire(handle, { kind: 'userUpdate', code: 0, participantId: 8, participantName: 'Bo' });
  await until(() => meeting.participants.size === 2);
  assert.deepEqual(
    [...meeting.participants.values()],
    [
      { id: 7, name: 'Ann' },
      { id: 8, name: 'Bo' },
    ],
  );
  fire(handle, { kind: 'userUpdate', code: 1, participantId: 7, participantName: 'Ann' });
  fire(handle, {
    kind: 'sessionUpdate',
    code: 1,
    sessionId: 'S',
    streamId: 'T',
    meetingId: 'M',
    statTime: 5,
    status: 0,
  });
  const speaker = '{"event":"ACTIVE_SPEAKER_CHANGE","id":8,"name":"Bo","timestamp":40}';
  fire(handle, { kind: 'eventEx', text: speaker });
  fire(handle, { kind: 'eventEx', text: 'not json' });
  fire(handle, {
    kind: 'transcript',
    payload: 'hello there',
    timestamp: 50,
    userId: 8,
    userName: 'Bo',
  });
  fire(handle, { kind: 'leave', code: 6 });
  await until(() => seen.some(([name]) => name === 'leave'));
  assert.deepEqual([...meeting.participants.keys()], [8]);
  const byName = (n) => seen.filter(([name]) => name === n).map(([, v]) => v);
  assert.deepEqual(byName('participantJoined'), [
    { id: 7, name: 'Ann' },
    { id: 8, name: 'Bo' },
  ]);
  assert.deepEqual(byName('participantLeft'), [{ id: 7, name: 'Ann' }]);
  assert.deepEqual(byName('session'), [
    {
      sessionId: 'S',
      streamId: 'T',
      meetingId: 'M',
      statTime: 5,
      status: 0,
      isActive: true,
      isPaused: false,
      event: 1,
      type: 'add',
    },
  ]);
  assert.deepEqual(meeting.session, byName('session')[0]);
  assert.deepEqual(byName('event'), [
    {
      type: 'ACTIVE_SPEAKER_CHANGE',
      data: { event: 'ACTIVE_SPEAKER_CHANGE', id: 8, name: 'Bo', timestamp: 40 },
      raw: speaker,
    },
    { type: undefined, data: undefined, raw: 'not json' },
  ]);
  assert.deepEqual(byName('activeSpeaker'), [{ id: 8, name: 'Bo', timestamp: 40 }]);
  assert.deepEqual(meeting.activeSpeaker, { id: 8, name: 'Bo', timestamp: 40 });
  assert.deepEqual(byName('transcript'), [
    { text: 'hello there', timestamp: 50, userId: 8, userName: 'Bo' },
  ]);
  assert.deepEqual(byName('leave'), [{ reason: 6, name: 'STOP_BC_MEETING_ENDED' }]);
  assert.equal(seen.at(-1)[0], 'leave', 'leave comes last');
  assert.equal(meeting.ended, true);
  assert.ok(control.calls('vlox_release').length > 0, 'the ended meeting gave its client back');
  await meeting.leave();
});

test('a failed poll is an error event with ERR_VLOX_LIBRARY', async () => {
  const { meeting } = await joined({ pollInterval: 1 });
  const errors = [];
  meeting.on('error', (e) => errors.push(e));
  control.inject('vlox_poll', 4, 3);
  await until(() => errors.length > 0);
  assert.equal(errors[0].code, codes.LIBRARY);
  assert.equal(errors[0].message, 'poll failed: Invalid status');
  assert.deepEqual([errors[0].operation, errors[0].result], ['poll', 4]);
  await meeting.leave();
  assert.equal(errors.length, 1, 'one report for a run of failures');
});

test('events that come before the join resolves are emitted after it, in the order the library made them', async () => {
  const { promise, handle } = startJoin({ audio: true });
  // Fired one by one from the library's thread while nothing is delivered:
  // each kind's notifications reach the script together.
  fire(handle, { kind: 'userUpdate', code: 0, participantId: 1, participantName: 'Early' });
  fire(handle, { kind: 'sessionUpdate', code: 1, sessionId: 'S' });
  fire(handle, {
    kind: 'eventEx',
    text: '{"event":"ACTIVE_SPEAKER_CHANGE","id":1,"name":"Early","timestamp":5}',
  });
  fire(handle, { kind: 'userUpdate', code: 0, participantId: 2, participantName: 'Late' });
  fire(handle, { kind: 'sessionUpdate', code: 3, sessionId: 'S' });
  fire(handle, { kind: 'userUpdate', code: 1, participantId: 1, participantName: 'Early' });
  // Each kind has a road of its own to the script: the confirmation is fired
  // once all six have reached the meeting, still joining.
  await until(() => noticesDelivered(handle) === 6, 20000);
  fire(handle, { kind: 'joinConfirm', code: 0 });
  const meeting = await promise;
  const seen = recorder(meeting);
  assert.deepEqual([...meeting.participants.keys()], [2], 'the Map is up to date at once');
  await until(() => seen.length === 8).catch(() => assert.fail(JSON.stringify(seen)));
  assert.deepEqual(
    seen.map(([name, v]) => `${name} ${v && (v.id || v.type)}`),
    [
      'participantJoined 1',
      'session add',
      'event ACTIVE_SPEAKER_CHANGE',
      'activeSpeaker 1',
      'participantJoined 2',
      'session pause',
      'participantLeft 1',
      'activeSpeaker null',
    ],
  );
  assert.equal(meeting.activeSpeaker, null);
  await meeting.leave();
  assert.deepEqual(seen.at(-1), ['leave', { reason: 2, name: 'STOP_BC_USER_TRIGGERED' }]);
});

test('participantJoined comes before any frame of the participant, once, with the notices merged', async () => {
  const { meeting, handle } = await joined({ audio: true, video: true });
  const joinedSeen = [];
  const own = new Map();
  meeting.on('participantJoined', (p) => {
    joinedSeen.push([p.id, p.name]);
    own.set(p.id, collect(meeting.audio({ userId: p.id })));
  });
  const all = collect(meeting.audio());
  // Frames of 5 before any notice of them: the library's notices are late.
  for (let i = 0; i < 3; i++)
    fire(handle, {
      kind: 'audio',
      payload: Buffer.alloc(8, i),
      timestamp: i,
      userId: 5,
      userName: 'Eve',
    });
  fire(handle, { kind: 'userUpdate', code: 0, participantId: 5, participantName: 'Eve' });
  fire(handle, {
    kind: 'eventEx',
    text: '{"event":"PARTICIPANT_JOIN","id":5,"name":"Eve","timestamp":1}',
  });
  fire(handle, {
    kind: 'audio',
    payload: Buffer.alloc(8, 3),
    timestamp: 3,
    userId: 5,
    userName: 'Eve',
  });
  fire(handle, {
    kind: 'video',
    payload: Buffer.alloc(8),
    timestamp: 3,
    userId: 6,
    userName: 'Finn',
  });
  fire(handle, {
    kind: 'audio',
    payload: Buffer.alloc(8, 4),
    timestamp: 4,
    userId: 6,
    userName: 'Finn',
  });
  await until(() => meeting.participants.get(5)?.timestamp === 1);
  fire(handle, { kind: 'leave', code: 6 });
  assert.deepEqual(
    (await own.get(5)).map((f) => f.timestamp),
    [0, 1, 2, 3],
  );
  assert.deepEqual(
    (await own.get(6)).map((f) => f.timestamp),
    [4],
  );
  assert.equal((await all).length, 5);
  assert.deepEqual(joinedSeen, [
    [5, 'Eve'],
    [6, 'Finn'],
  ]);
  assert.deepEqual(
    meeting.participants.get(5),
    { id: 5, name: 'Eve', timestamp: 1 },
    'the later notice merged',
  );
  await meeting.leave();
});

test('frames that came before the join resolved reach no consumer before their participantJoined', async () => {
  const { promise, handle } = startJoin({ audio: true });
  for (let i = 0; i < 3; i++)
    fire(handle, {
      kind: 'audio',
      payload: Buffer.alloc(8, i),
      timestamp: i,
      userId: 5,
      userName: 'Eve',
    });
  fire(handle, { kind: 'joinConfirm', code: 0 });
  const meeting = await promise;
  const told = new Set();
  meeting.on('participantJoined', (p) => told.add(p.id));
  const untold = [];
  const stream = meeting.audioStream().on('data', () => {
    if (!told.has(5)) untold.push('stream');
  });
  const frames = (async () => {
    for await (const f of meeting.audio()) if (!told.has(f.userId)) untold.push(f.timestamp);
  })();
  fire(handle, { kind: 'leave', code: 6 });
  await Promise.all([frames, new Promise((resolve) => stream.on('end', resolve))]);
  assert.deepEqual([told.has(5), untold], [true, []]);
  assert.equal(meeting.stats().audio.frames, 3);
  await meeting.leave();
});

test('activeSpeaker is null once that participant leaves; meeting.left is the leave info, also awaited late', async () => {
  const { meeting, handle } = await joined();
  const speakers = [];
  meeting.on('activeSpeaker', (s) => speakers.push(s && s.id));
  fire(handle, { kind: 'userUpdate', code: 0, participantId: 8, participantName: 'Bo' });
  fire(handle, { kind: 'userUpdate', code: 0, participantId: 9, participantName: 'Cy' });
  fire(handle, {
    kind: 'eventEx',
    text: '{"event":"ACTIVE_SPEAKER_CHANGE","id":8,"name":"Bo","timestamp":40}',
  });
  await until(() => meeting.activeSpeaker !== null);
  fire(handle, { kind: 'userUpdate', code: 1, participantId: 9, participantName: 'Cy' });
  await until(() => meeting.participants.size === 1);
  assert.equal(meeting.activeSpeaker.id, 8, 'another participant left');
  fire(handle, { kind: 'userUpdate', code: 1, participantId: 8, participantName: 'Bo' });
  await until(() => meeting.activeSpeaker === null);
  assert.deepEqual(speakers, [8, null]);
  fire(handle, { kind: 'leave', code: 6 });
  await until(() => meeting.ended);
  await new Promise((resolve) => setTimeout(resolve, 20));
  assert.deepEqual(await meeting.left, { reason: 6, name: 'STOP_BC_MEETING_ENDED' });
  await meeting.leave();
  assert.deepEqual(
    await meeting.left,
    { reason: 6, name: 'STOP_BC_MEETING_ENDED' },
    'the end it had',
  );
});

for (const mode of ['thread', 'poll']) {
  test(`a whole simulated meeting (${mode} mode): events, frames and iterators that end with it`, async () => {
    await wholeMeeting(mode);
  });
}

async function wholeMeeting(mode) {
  const meeting = await Meeting.join({
    uuid: 'm',
    streamId: 'st',
    signature: 'x',
    url: `sim:participants=3&seconds=2&pace=0&seed=3&mode=${mode}`,
    audio: true,
    video: { fps: 5, resolution: 'SD' },
    deskshare: { codec: 'PNG', resolution: 'SD', fps: 2 },
    transcript: true,
  });
  const seen = recorder(meeting);
  const [audio, video, share, transcript] = await Promise.all(
    [meeting.audio(), meeting.video(), meeting.deskshare(), meeting.transcript()].map(collect),
  );
  await meeting.leave();
  const names = new Set(seen.map(([name]) => name));
  for (const n of [
    'participantJoined',
    'participantLeft',
    'activeSpeaker',
    'session',
    'transcript',
    'event',
    'leave',
  ]) {
    assert.ok(names.has(n), n);
  }
  assert.equal(seen.filter(([n]) => n === 'participantJoined').length, 3);
  assert.equal(meeting.participants.size, 0, 'everybody left at the end');
  assert.deepEqual(
    seen.filter(([n]) => n === 'session').map(([, s]) => s.type),
    ['add', 'stop'],
  );
  assert.deepEqual(
    seen.filter(([n]) => n === 'leave').map(([, l]) => l),
    [{ reason: 6, name: 'STOP_BC_MEETING_ENDED' }],
  );

  assert.ok(audio.length > 100);
  for (const f of audio) assert.equal(f.data.length, 640); // 16 kHz mono 20 ms
  // Each frame says what it holds.
  assert.deepEqual(Object.keys(audio[0]), [
    'data',
    'timestamp',
    'userId',
    'userName',
    'codec',
    'sampleRate',
    'channels',
    'samplesPerChannel',
  ]);
  assert.ok(
    audio.every(
      (f) =>
        f.codec === 'L16' &&
        f.sampleRate === 16000 &&
        f.channels === 1 &&
        f.samplesPerChannel === 320,
    ),
  );
  assert.ok(
    video.every(
      (f) => f.codec === 'JPG' && f.width === 640 && f.height === 360 && f.keyFrame === true,
    ),
  );
  assert.ok(
    share.every(
      (f) => f.codec === 'PNG' && f.width === 640 && f.height === 360 && f.keyFrame === true,
    ),
  );
  assert.deepEqual(Object.keys(transcript[0]), ['data', 'timestamp', 'userId', 'userName', 'text']);
  assert.ok(new Set(audio.map((f) => f.userId)).size === 3);
  assert.ok(video.length >= 5 && video.every((f) => f.data[0] === 0xff && f.data[1] === 0xd8));
  assert.ok(share.length >= 1 && share.every((f) => f.data.subarray(1, 4).toString() === 'PNG'));
  assert.ok(transcript.length >= 1 && transcript.every((f) => f.text === f.data.toString('utf8')));
  assert.deepEqual(
    transcript.map((f) => f.text),
    seen.filter(([n]) => n === 'transcript').map(([, t]) => t.text),
  );
  const stats = meeting.stats();
  assert.equal(stats.audio.frames, audio.length);
  assert.equal(stats.video.frames, video.length);
  assert.deepEqual([stats.audio.dropped, stats.audio.queued, stats.video.queued], [0, 0, 0]);
}
