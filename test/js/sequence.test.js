'use strict';
// The stamps of a client's notifications, which come with each notification
// to a delivery function of the module's internal object
// (lib/native-internal.js): the lanes of different kinds reach the script in
// no order among each other, and the stamps give back the order in which the
// library made them.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { vlox, control, withClient, until } = require('./helpers');
const { internalFor } = require('../../lib/native-internal');

test("every notification carries its place among all the client's notifications", async () => {
  await withClient(async (client, handle) => {
    const { delivery } = internalFor(vlox, client);
    const seen = [];
    client.onUserUpdate(delivery((event, p, stamp) => seen.push([stamp, `user ${p.id}`])));
    client.onSessionUpdate(delivery((event, s, stamp) => seen.push([stamp, `session ${event}`])));
    client.onAudioData(
      delivery((data, length, ts, name, id, stamp) => seen.push([stamp, `audio ${ts}`])),
    );
    client.onEventEx(delivery((text, stamp) => seen.push([stamp, text])));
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

test("a script's own callbacks get exactly their arguments; a delivery function the facts", async () => {
  await withClient(async (client, handle) => {
    const internal = internalFor(vlox, client);
    const plain = [];
    const marked = [];
    client.onEventEx(function (...args) {
      plain.push([this, args]);
    });
    client.onAudioData(function (...args) {
      plain.push([this, args.slice(1)]);
    });
    control.fire(handle, { kind: 'eventEx', text: 'x' }, 'thread');
    control.fire(
      handle,
      { kind: 'audio', payload: Buffer.alloc(3), timestamp: 5, userId: 2, userName: 'b' },
      'thread',
    );
    await until(() => plain.length === 2);
    assert.deepEqual(plain, [
      [undefined, ['x']],
      [undefined, [3, 5, { userName: 'b', userId: 2 }]],
    ]);
    client.onTranscriptData(
      internal.delivery(function (...args) {
        marked.push([this, args.slice(1)]);
      }),
    );
    control.fire(
      handle,
      { kind: 'transcript', payload: Buffer.from('hi'), timestamp: 6, userId: 3, userName: 'c' },
      'thread',
    );
    await until(() => marked.length === 1);
    // data, then length, timestamp, userName, userId, the stamp (the third
    // notification) and no drops before it.
    assert.deepEqual(marked, [[undefined, [2, 6, 'c', 3, 3, 0]]]);
    assert.equal(internal.owns(client), true);
    assert.equal(internal.owns({}), false);
    assert.throws(() => internal.delivery(42), TypeError);
  });
});
