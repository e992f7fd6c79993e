'use strict';
// The reusable memory of a kind's small payloads (binding/slot_memory.h): a
// burst that queued many thousands of items gives its memory back once it is
// delivered, even when nothing comes after it, while a paced stream keeps the
// little it needs. The internal object's itemSlots tells what is held.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { vlox, control, withClient, until, ticks } = require('./helpers');
const { internalFor } = require('../../lib/native-internal');

const KEPT = 256 * 1024; // what the slots keep for a paced stream at most
const figures = (client) => internalFor(vlox, client).itemSlots(client, 'audio');

test('a burst of small payloads gives its memory back once delivered, with silence after it', async () => {
  await withClient(async (client, handle) => {
    let n = 0;
    client.onAudioData(() => {
      n++;
    });
    // Not a whole number of the slots' batches: the last ones given back
    // wait on the script thread for more that never come.
    const count = 20000 + 37;
    control.flood(handle, 'audio', count, 64);
    control.waitFloods(); // the script thread is held: the whole burst queues
    const burst = figures(client);
    assert.ok(burst.bytes > KEPT, `the burst held ${burst.bytes} bytes`);
    await until(() => n === count, 60000);
    await ticks(3); // silence
    assert.deepEqual(figures(client), { bytes: 0, inUse: 0 });
  });
});

test('a paced stream of small payloads keeps its memory, made once', async () => {
  await withClient(async (client, handle) => {
    let n = 0;
    client.onAudioData(() => {
      n++;
    });
    const fire = async (i) => {
      control.fire(handle, { kind: 'audio', payload: Buffer.alloc(64, i), timestamp: i }, 'thread');
      await until(() => n === i + 1);
      await ticks(2);
    };
    await fire(0);
    const first = figures(client);
    assert.ok(first.bytes > 0 && first.bytes <= KEPT, `${first.bytes} bytes`);
    for (let i = 1; i < 100; i++) {
      await fire(i);
      assert.deepEqual(figures(client), { bytes: first.bytes, inUse: 0 }, `item ${i}`);
    }
  });
});
