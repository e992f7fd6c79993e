'use strict';
// Whole-process behaviour: a bot on vlox/meeting ends by itself once it has
// left, or once the meeting has ended, without process.exit(). Garbage
// collection is no help here (the memory reducer is off in the children).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const fixture = path.join(__dirname, 'fixtures', 'meeting-exit.js');

function run(mode, flags = []) {
  return spawnSync(process.execPath, ['--no-memory-reducer', ...flags, fixture, mode], {
    encoding: 'utf8',
    timeout: 15000,
    killSignal: 'SIGKILL',
  });
}

function assertExited(r) {
  assert.equal(r.signal, null, `killed after 15 s: ${r.stdout}${r.stderr}`);
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /^done after \d+ frames$/m);
}

test('the process exits by itself after await meeting.leave()', () => {
  assertExited(run('leave'));
});

test('the process exits by itself after the stream ends', () => {
  assertExited(run('stream-end'));
});

test('once the released client is collected, nothing of the meeting layer holds the process', () => {
  assertExited(run('gc', ['--expose-gc']));
});

test('the process exits by itself after a meeting that joined again has ended', () => {
  assertExited(run('reconnect-end'));
});

test('the process exits by itself after leave() while the meeting waits to join again', () => {
  assertExited(run('reconnecting'));
});

test('the process exits by itself after leave({ drain: false }) with a consumer that never read', () => {
  assertExited(run('no-drain'));
});
