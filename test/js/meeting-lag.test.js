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

test(
  'a consumer that stops reading while the loop is busy loses nothing its own bound keeps',
  { timeout: 120000 },
  async () => {
    const count = 1000;
    const size = 64 << 10;
    const held = 512; // frames the kind's bound (32 MiB) holds natively: about half the flood
    const { meeting, handle } = await joined({ video: { maxBytes: held * size }, pollInterval: 0 });
    const frames = meeting.video({ maxBytes: Infinity, policy: 'error' });
    // Other work of the script thread: every turn of the loop takes 5 ms, and
    // the library sends up to 64 frames a turn, faster than one a turn. Each
    // batch is sent while the script thread waits, and only once the native
    // queue has room for all of it: the frames past the kind's bound reach the
    // consumer however few a turn the layer moves on a loaded machine, and
    // only the consumer's own bound (none) decides what it keeps.
    let sent = 0;
    await new Promise((resolve) => {
      const work = () => {
        busy(5000);
        const queuedNatively = sent - meeting.stats().video.frames;
        const n = Math.min(64, held - queuedNatively, count - sent);
        if (n > 0) {
          control.flood(handle, 'video', n, size, 0);
          control.waitFloods();
          sent += n;
        }
        if (sent < count) setImmediate(work);
        else resolve();
      };
      setImmediate(work);
    });
    const leaving = meeting.leave();
    let n = 0;
    for await (const frame of frames) if (frame.data.length === size) n++;
    await leaving;
    assert.equal(n, count);
    assert.equal(meeting.stats().video.dropped, 0);
  },
);
