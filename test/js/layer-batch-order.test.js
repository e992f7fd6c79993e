'use strict';
// Events that a frame of a run tells (a participant seen first in a frame)
// against the frames after it: what the event's listeners leave to run comes
// before the next frame, as it does for transcript's events and did before
// frames came in runs.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { joined, fire } = require('./meeting-helpers');

const immediate = () => new Promise((resolve) => setImmediate(resolve));

test('an async participantJoined listener goes on before the next frame of the run', async () => {
  const { meeting, handle } = await joined({ audio: { maxBytes: Infinity }, pollInterval: 0 });
  // The turn after the join, which holds frames back for the first events.
  for (let i = 0; i < 3; i++) await immediate();
  const frames = meeting.audio();
  const seen = [];
  meeting.on('participantJoined', async (p) => {
    await null;
    seen.push({ id: p.id, frames: meeting.stats().audio.frames });
  });
  // All of them queued natively before the script thread takes any: the
  // second participant's first frame is the 151st.
  const count = 300;
  for (let i = 0; i < count; i++)
    fire(handle, {
      kind: 'audio',
      payload: 'x'.repeat(64),
      timestamp: i + 1,
      userId: i < 150 ? 1 : 2,
    });
  let n = 0;
  for await (const frame of frames) {
    if (frame.data.length !== 64) throw new Error('wrong frame');
    if (++n === count) break;
  }
  await meeting.leave();
  assert.deepEqual(seen, [
    { id: 1, frames: 1 },
    { id: 2, frames: 151 },
  ]);
});
