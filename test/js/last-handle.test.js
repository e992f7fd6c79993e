'use strict';
// The stand-in's last handle (control.lastHandle()) is the calling thread's:
// worker threads that make clients at the same time each read their own
// client's handle, and a worker's clients leave the main thread's as it was.
// The process's newest handle, from any thread, is control.lastHandleOfProcess().
// In a process of its own (fixtures/last-handle.js).
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const FIXTURE = path.join(__dirname, 'fixtures', 'last-handle.js');
const WORKERS = 8;
const CLIENTS = process.env.VLOX_UNDER_ASAN ? 100 : 300;

test("worker threads making clients at once each read their own client's handle", () => {
  const r = spawnSync(process.execPath, [FIXTURE, String(WORKERS), String(CLIENTS)], {
    encoding: 'utf8',
    timeout: 120000,
  });
  assert.equal(r.signal, null, `ended by ${r.signal}\n${r.stderr}`);
  assert.equal(r.status, 0, r.stderr);
  const out = JSON.parse(r.stdout.trim().split('\n').at(-1));
  // The call log tells which handle each meeting id was joined on.
  const joinedOn = new Map(out.joins);
  assert.equal(joinedOn.size, WORKERS * CLIENTS + 1, 'one join per client');
  assert.equal(out.pairs.length, WORKERS * CLIENTS);
  const wrong = out.pairs.filter(([meetingId, handle]) => joinedOn.get(meetingId) !== handle);
  assert.deepEqual(wrong.slice(0, 5), [], `${wrong.length} workers read another's handle`);
  assert.equal(out.after, out.before, "the main thread's last handle is its own client's");
  assert.equal(out.before, joinedOn.get('main'));
  assert.equal(out.ofProcess, Math.max(...joinedOn.values()), "the process's is the newest");
});
