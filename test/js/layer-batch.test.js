'use strict';
// The meeting layer over the module's batch road: a kind's small frames come
// in runs, with no microtask between them, and queue for their readers until
// the kind lags (consumers.js). What a reader sees stays as it was: every
// frame, in order, within the lag bound; a consumer whose own bound leaves no
// room for a run loses nothing to one; other kinds and the event loop go on
// while a kind floods; the end comes after the last frame.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { joined, control, fire, until } = require('./meeting-helpers');
const { LAG_FRAMES } = require('../../lib/meeting/consumers');

// A flood of `count` frames of `size` bytes, queued natively before the
// script thread takes any (the kind's own bound holds them all), once the
// turn after the join, which holds frames back for the meeting's first
// events, is over.
async function flooded(count, size, kinds = {}) {
  const { meeting, handle } = await joined({
    audio: { maxBytes: Infinity },
    pollInterval: 0,
    ...kinds,
  });
  for (let i = 0; i < 3; i++) await new Promise((resolve) => setImmediate(resolve));
  return {
    meeting,
    handle,
    start: () => {
      control.flood(handle, 'audio', count, size, 0);
      control.waitFloods();
    },
  };
}

// Reads `frames` flat out until they end; answers what it took, and the most
// frames the layer held for it at once, with the one in hand.
async function readAll(frames, meeting) {
  let n = 0;
  let last = -1;
  let inOrder = true;
  let mostHeld = 0;
  for await (const frame of frames) {
    mostHeld = Math.max(mostHeld, meeting.stats().audio.queued + 1);
    if (frame.timestamp < last) inOrder = false;
    last = frame.timestamp;
    n++;
  }
  return { n, inOrder, mostHeld };
}

// Leaves once the layer has had all `count` frames: the consumers end once
// they have taken what they hold.
async function leaveOnceIn(meeting, count) {
  await until(() => meeting.stats().audio.frames === count, 60000);
  await meeting.leave();
}

test('a reader flat out gets every frame in order, runs of them within the lag bound', async () => {
  for (const size of [64, 4096]) {
    const count = 20000;
    const { meeting, start } = await flooded(count, size);
    const frames = meeting.audio();
    start();
    const [r] = await Promise.all([readAll(frames, meeting), leaveOnceIn(meeting, count)]);
    assert.equal(r.n, count, `${size} B`);
    assert.equal(r.inOrder, true, `${size} B`);
    assert.ok(r.mostHeld <= LAG_FRAMES + 1, `${size} B: ${r.mostHeld} frames held at once`);
    // The frames queued natively came in runs, not one per microtask.
    assert.ok(r.mostHeld > 1, `${size} B: ${r.mostHeld} frames held at once`);
    assert.equal(meeting.stats().audio.dropped, 0);
  }
});

test('consumers whose own bound leaves no room for a run lose nothing to one', async () => {
  const count = 20000;
  const size = 64;
  const cases = [
    { name: 'drop-oldest, 4 frames', bounds: [{ maxBytes: 4 * size, policy: 'drop-oldest' }] },
    { name: 'error, 64 frames', bounds: [{ maxBytes: 64 * size, policy: 'error' }] },
    {
      name: 'beside one with room',
      bounds: [{}, { maxBytes: 4 * size, policy: 'drop-oldest' }],
    },
  ];
  for (const c of cases) {
    const { meeting, start } = await flooded(count, size);
    const consumers = c.bounds.map((bound) => meeting.audio(bound));
    start();
    const [, ...results] = await Promise.all([
      leaveOnceIn(meeting, count),
      ...consumers.map((frames) => readAll(frames, meeting)),
    ]);
    for (const r of results) {
      assert.equal(r.n, count, c.name);
      assert.equal(r.inOrder, true, c.name);
    }
    assert.equal(meeting.stats().audio.dropped, 0, c.name);
  }
});

test('a byte stream reader gets every byte of a run, in order', async () => {
  const count = 20000;
  const size = 64;
  const { meeting, start } = await flooded(count, size);
  const stream = meeting.audioStream();
  start();
  let bytes = 0;
  for await (const chunk of stream) {
    bytes += chunk.length;
    if (bytes === count * size) break;
  }
  await meeting.leave();
  assert.equal(bytes, count * size);
  assert.equal(meeting.stats().audio.dropped, 0);
});

test('video and the event loop go on while audio floods in runs', async () => {
  const count = 100000;
  const { meeting, handle, start } = await flooded(count, 64, { video: { maxBytes: Infinity } });
  const audio = meeting.audio();
  const video = meeting.video();
  let taken = 0;
  let takenAtVideo = -1;
  let takenAtImmediate = -1;
  const spin = (micros) => {
    const end = process.hrtime.bigint() + BigInt(micros * 1000);
    while (process.hrtime.bigint() < end);
  };
  const videoRead = (async () => {
    for await (const frame of video) {
      assert.equal(frame.data.toString(), 'abc');
      takenAtVideo = taken;
      break;
    }
  })();
  start();
  setImmediate(() => {
    takenAtImmediate = taken;
    fire(handle, { kind: 'video', payload: 'abc', timestamp: 1 });
  });
  for await (const frame of audio) {
    if (frame.data.length !== 64) throw new Error('wrong frame');
    if (++taken % 16 === 0) spin(20); // a reader that takes many shares
    if (taken === count) break;
  }
  await videoRead;
  await meeting.leave();
  assert.ok(takenAtImmediate < count, 'the immediate waited for the whole flood');
  assert.ok(takenAtVideo >= 0 && takenAtVideo < count, `video came after ${takenAtVideo} frames`);
});

test('the end comes after every frame queued: from the stream, and from leave() in the loop', async () => {
  const count = 20000;
  for (const how of ['stream', 'leave']) {
    const { meeting, handle, start } = await flooded(count, 64);
    const frames = meeting.audio();
    start();
    if (how === 'stream') fire(handle, { kind: 'leave', code: 6 });
    let n = 0;
    let leaving = null;
    for await (const frame of frames) {
      if (frame.data.length !== 64) throw new Error('wrong frame');
      if (++n === 10 && how === 'leave') leaving = meeting.leave();
    }
    assert.equal(n, count, how);
    if (leaving) await leaving;
    await until(() => meeting.ended);
    assert.equal(meeting.stats().audio.dropped, 0, how);
  }
});

test('frames a reader leaves queued when it stops count as dropped', async () => {
  // A run hands a reader many frames before its loop body runs: one that
  // stops after the first of them leaves the rest in its queue. (The first
  // frame of a participant ends its run: the flood comes after it.)
  const count = 2000;
  const stops = {
    break: async (frames) => {
      let n = 0;
      for await (const frame of frames) {
        assert.equal(frame.data.length, 64);
        if (++n === 2) break;
      }
    },
    'return()': async (frames) => {
      await frames.next();
      await frames.next();
      await frames.return();
    },
  };
  for (const [name, stop] of Object.entries(stops)) {
    const { meeting, handle } = await flooded(0, 64);
    const frames = meeting.audio();
    const stopped = stop(frames);
    control.flood(handle, 'audio', 1, 64, 0);
    await until(() => meeting.stats().audio.frames === 1);
    await new Promise((resolve) => setImmediate(resolve));
    control.flood(handle, 'audio', count, 64, 0);
    control.waitFloods();
    await stopped;
    await until(() => meeting.stats().audio.frames === count + 1, 60000);
    const { frames: got, dropped, queued } = meeting.stats().audio;
    // Two taken; those after the stop wait for a next consumer (queued).
    assert.ok(dropped > 0, `${name}: ${dropped} dropped, ${queued} queued of ${got}`);
    assert.equal(2 + dropped + queued, got, name);
    await meeting.leave();
  }
});

test('leave() counts the frames that no consumer will take as dropped, with or without drain', async () => {
  // Held for a first consumer: after the only reader stopped, and with none
  // ever made. Nobody takes them once the meeting is left.
  const cases = [
    { name: 'a reader stopped', drain: true, reader: true },
    { name: 'a reader stopped', drain: false, reader: true },
    { name: 'no reader', drain: true, reader: false },
    { name: 'no reader', drain: false, reader: false },
  ];
  for (const { name, drain, reader } of cases) {
    const how = `${name}, drain ${drain}`;
    const { meeting, handle } = await flooded(0, 64);
    let taken = 0;
    const stopped = reader
      ? (async () => {
          for await (const frame of meeting.audio()) {
            assert.equal(frame.data.length, 64);
            if (++taken === 10) break;
          }
        })()
      : Promise.resolve();
    control.flood(handle, 'audio', 500, 64, 0);
    control.waitFloods();
    await stopped;
    await until(() => meeting.stats().audio.frames === 500, 60000);
    assert.ok(meeting.stats().audio.queued > 0, how);
    await meeting.leave({ drain });
    const { frames, dropped, queued } = meeting.stats().audio;
    assert.equal(queued, 0, how);
    assert.equal(taken + dropped, frames, how);
  }
});
