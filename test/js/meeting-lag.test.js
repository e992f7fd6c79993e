'use strict';
// How far a consumer may fall behind: frames delivered to it and not yet
// taken stay within the layer's lag bound while it keeps reading, however
// fast the library floods; nothing is lost or reordered on the way.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { joined, control } = require('./meeting-helpers');
const { LAG_FRAMES } = require('../../lib/meeting/consumers');

function busy(micros) {
  const end = process.hrtime.bigint() + BigInt(micros * 1000);
  while (process.hrtime.bigint() < end);
}

test('a reading consumer holds at most the lag bound of a flood, and every frame in order', async () => {
  const count = 20000;
  const { meeting, handle } = await joined({ audio: { maxBytes: Infinity }, pollInterval: 0 });
  const frames = meeting.audio();
  control.flood(handle, 'audio', count, 64, 0);
  let n = 0;
  let maxLag = 0;
  let inOrder = true;
  let last = -1;
  for await (const frame of frames) {
    maxLag = Math.max(maxLag, meeting.stats().audio.queued);
    if (frame.timestamp < last) inOrder = false;
    last = frame.timestamp;
    if (n % 64 === 0) busy(200); // slower than the flood now and then
    if (++n === count) break;
  }
  control.waitFloods();
  await meeting.leave();
  assert.equal(n, count);
  assert.equal(inOrder, true);
  // The bound is checked after each frame delivered, so a turn may add one
  // frame more; twice the bound leaves room for that and for nothing else.
  assert.ok(maxLag <= 2 * LAG_FRAMES, `${maxLag} frames delivered and not yet taken`);
});

test('a consumer that stops reading while the loop is busy loses nothing its own bound keeps', async () => {
  const count = 1000;
  const { meeting, handle } = await joined({ video: { maxBytes: 32 << 20 }, pollInterval: 0 });
  const frames = meeting.video({ maxBytes: Infinity, policy: 'error' });
  // Other work of the script thread: every turn of the loop takes 5 ms, and
  // the flood is faster than one frame a turn.
  let working = true;
  const work = () => {
    busy(5000);
    if (working) setImmediate(work);
  };
  setImmediate(work);
  control.flood(handle, 'video', count, 64 << 10, 1000);
  await new Promise((resolve) => setTimeout(resolve, 1200));
  working = false;
  control.waitFloods();
  const leaving = meeting.leave();
  let n = 0;
  for await (const frame of frames) if (frame.data.length === 64 << 10) n++;
  await leaving;
  assert.equal(n, count);
  assert.equal(meeting.stats().video.dropped, 0);
});
