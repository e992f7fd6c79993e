'use strict';
// The stamps of a client's notifications (the hook Symbol.for('vlox.sequence')):
// the lanes of different kinds reach the script in no order among each other,
// and the stamps give back the order in which the library made them.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { vlox, control, withClient, until } = require('./helpers');
const hooks = require('../../lib/native-hooks');

const sequence = hooks.hook(vlox, hooks.SEQUENCE);

test("every notification carries its place among all the client's notifications", async () => {
  assert.equal(typeof sequence, 'function');
  assert.throws(() => sequence({}), TypeError);
  await withClient(async (client, handle) => {
    const stamp = sequence(client);
    const seen = [];
    client.onUserUpdate((event, p) => seen.push([stamp(), `user ${p.id}`]));
    client.onSessionUpdate((event) => seen.push([stamp(), `session ${event}`]));
    client.onAudioData((data, length, ts) => seen.push([stamp(), `audio ${ts}`]));
    client.onEventEx((text) => seen.push([stamp(), text]));
    const fired = [];
    for (let i = 0; i < 8; i++) {
      // Fired from the library's thread while the script thread is busy here:
      // each lane delivers its own queue in one go.
      const [event, label] = [
        [{ kind: 'userUpdate', code: 0, participantId: i, participantName: 'p' }, `user ${i}`],
        [{ kind: 'sessionUpdate', code: 1 + (i % 4), sessionId: 'S' }, `session ${1 + (i % 4)}`],
        [
          { kind: 'audio', payload: Buffer.alloc(4), timestamp: i, userId: 1, userName: 'a' },
          `audio ${i}`,
        ],
        [{ kind: 'eventEx', text: `e${i}` }, `e${i}`],
      ][i % 4];
      control.fire(handle, event, 'thread');
      fired.push(label);
    }
    await until(() => seen.length === fired.length);
    assert.equal(stamp(), 0, 'outside a notification');
    assert.notDeepEqual(
      seen.map(([, label]) => label),
      fired,
      'the lanes came grouped',
    );
    const stamps = seen.map(([s]) => s).sort((a, b) => a - b);
    assert.deepEqual(
      stamps,
      [...Array(fired.length).keys()].map((i) => stamps[0] + i),
      'one stamp each, in a row',
    );
    assert.deepEqual(
      [...seen].sort((a, b) => a[0] - b[0]).map(([, label]) => label),
      fired,
    );
  });
});
