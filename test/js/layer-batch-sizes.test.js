'use strict';
// Video and desktop share carry frames of very different sizes: an H264
// stream's P-frames and its key frames, a shared screen's small frames until
// its slide changes. A reader that keeps up with such a stream loses nothing
// to its own bound, where the bound has room for the largest frame.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { joined, fire } = require('./meeting-helpers');

const immediate = () => new Promise((resolve) => setImmediate(resolve));

test('a reader keeping up with small frames and then a large one loses none', async () => {
  const results = [];
  for (const kind of ['video', 'deskshare']) {
    for (const policy of ['error', 'drop-oldest']) {
      const { meeting, handle } = await joined({ [kind]: { maxBytes: Infinity }, pollInterval: 0 });
      // The turn after the join, which holds frames back for the first events.
      for (let i = 0; i < 3; i++) await immediate();
      const frames = meeting[kind]({ maxBytes: 150000, policy });
      // All of them queued natively before the script thread takes any.
      const sizes = [];
      for (let k = 0; k < 3; k++) sizes.push(...new Array(250).fill(200), 110000);
      sizes.forEach((size, i) =>
        fire(handle, { kind, payload: 'x'.repeat(size), timestamp: i + 1, userId: 1 }),
      );
      let n = 0;
      let failure = null;
      try {
        for await (const frame of frames) {
          n++;
          if (frame.timestamp === sizes.length) break;
        }
      } catch (err) {
        failure = err.code;
      }
      results.push({ kind, policy, n, failure, dropped: meeting.stats()[kind].dropped });
      await meeting.leave({ drain: false });
    }
  }
  for (const r of results)
    assert.deepEqual(r, { ...r, n: 753, failure: null, dropped: 0 }, JSON.stringify(results));
});
