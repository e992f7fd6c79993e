'use strict';
// The lag bound of a reader under the batch road, beside consumers of its kind
// that take none of the frames: one whose filter takes another participant's
// only, and one that failed and holds what it had. A run queues frames for
// the reader until the consumers that take them lag; those others must not
// keep it going for the whole share of the turn.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { joined, control } = require('./meeting-helpers');
const { LAG_FRAMES } = require('../../lib/meeting/consumers');

const immediate = () => new Promise((resolve) => setImmediate(resolve));

test('a reader holds no more than the lag bound beside consumers that take none', async () => {
  const count = 50000;
  const size = 64;
  const cases = [
    { name: 'alone', others: () => [] },
    { name: 'beside a filter that takes none', others: (m) => [m.audio({ userId: 987654 })] },
    {
      name: 'beside one that failed, unread',
      others: (m) => [m.audio({ maxBytes: 10 * size, policy: 'error' })],
    },
  ];
  const held = {};
  for (const c of cases) {
    const { meeting, handle } = await joined({ audio: { maxBytes: Infinity }, pollInterval: 0 });
    // The turn after the join, which holds frames back for the first events.
    for (let i = 0; i < 3; i++) await immediate();
    const frames = meeting.audio();
    const others = c.others(meeting);
    control.flood(handle, 'audio', count, size, 0);
    control.waitFloods();
    let n = 0;
    let mostHeld = 0;
    for await (const frame of frames) {
      if (frame.data.length !== size) throw new Error('wrong frame');
      // The others hold at most 10 frames: the rest is the reader's.
      mostHeld = Math.max(mostHeld, meeting.stats().audio.queued + 1);
      if (++n === count) break;
    }
    for (const other of others) other.return();
    await meeting.leave({ drain: false });
    held[c.name] = mostHeld;
  }
  for (const [name, most] of Object.entries(held))
    assert.ok(
      most <= LAG_FRAMES + 11,
      `${name}: ${most} frames held at once (${JSON.stringify(held)})`,
    );
});
