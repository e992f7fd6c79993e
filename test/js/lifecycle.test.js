'use strict';
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { vlox, control, newClient } = require('./helpers');

beforeEach(() => control.reset());

test('initialize hands defaults for missing or mistyped arguments', () => {
  assert.equal(vlox.Client.initialize(), true);
  assert.equal(vlox.Client.initialize(5, 'x', 7), true);
  assert.equal(vlox.Client.initialize('key', 3, 'opt'), true);
  const calls = control.calls('vlox_init');
  assert.deepEqual(calls.map((c) => [c.strings, c.ints]), [
    [[null, ''], [1]],
    [[null, ''], [1]],
    [['key', 'opt'], [3]],
  ]);
  assert.equal(vlox.Client.uninitialize(), true);
});

test('library refusals reach the script as Errors with the core message only', () => {
  const cases = [
    ['vlox_init', 4, () => vlox.Client.initialize(), 'Failed to initialize VLOX SDK'],
    ['vlox_alloc', -1, () => new vlox.Client(), 'Failed to allocate VLOX SDK instance'],
    ['vlox_poll', 4, (c) => c.poll(), 'poll failed: Invalid status'],
    ['vlox_release', 1, (c) => c.release(), 'release failed: Operation timed out'],
  ];
  for (const [fn, code, call, message] of cases) {
    const { client } = newClient();
    control.inject(fn, code);
    assert.throws(() => call(client), (err) => {
      assert.equal(err.constructor, Error);
      assert.equal(err.message, message);
      assert.equal(err.code, undefined);
      return true;
    });
  }
});

test('poll, release and identifiers of a live client', () => {
  const { client, handle } = newClient();
  assert.ok(handle > 0);
  assert.equal(client.uuid(), '');
  assert.equal(client.streamId(), '');
  assert.equal(client.poll(), true);
  assert.equal(client.release(), true);
  assert.equal(client.release(), true); // the library answers 2 for the null handle
  assert.deepEqual(control.calls('vlox_release').map((c) => c.handle), [handle, 0]);
});

test('the constructor needs new', () => {
  assert.throws(() => vlox.Client(), TypeError);
});
