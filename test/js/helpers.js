'use strict';
// Shared helpers of the script tests: the module and the stand-in library's
// control addon from one build directory (VLOX_BUILD_DIR, default build/Release).
const assert = require('node:assert/strict');
const { after } = require('node:test');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
const { KINDS, SETTERS, SETTER_OF } = require('./kinds');

const buildDir = process.env.VLOX_BUILD_DIR || path.join(__dirname, '..', '..', 'build', 'Release');
const vlox = require('../../lib/load').loadNative(path.join(buildDir, 'vlox.node'));
const control = require(path.join(buildDir, 'vlox_control.node'));

// Clients made by newClient are released when the test file ends: a joined
// client holds the event loop until then.
const made = [];
after(() => {
  for (const ref of made) ref.deref()?.release();
});

// A new client and the stand-in's id of its handle.
function newClient() {
  const client = new vlox.Client();
  made.push(new WeakRef(client));
  return { client, handle: control.lastHandle() };
}

// Joins a client to a stream that produces nothing by itself.
function joinQuietly(client) {
  vlox.Client.initialize();
  client.join('uuid-1', 'stream-1', 'signature', 'wss://quiet.example');
}

// Resolves after `n` turns of the event loop.
async function ticks(n = 3) {
  for (let i = 0; i < n; i++) await new Promise((resolve) => setImmediate(resolve));
}

// Resolves once `predicate` holds, polling the event loop; rejects after `ms`.
async function until(predicate, ms = 5000) {
  const end = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((resolve) => setTimeout(resolve, 2));
  }
}

// A joined client is held (and holds the event loop) until release() or its
// leave notice; a released client lets its script functions go and is then
// collected like any object.
if (typeof global.gc !== 'function') v8.setFlagsFromString('--expose-gc');
const gc = global.gc || vm.runInNewContext('gc');

// Resolves once `predicate` holds, collecting garbage before each look.
function collectUntil(predicate, ms) {
  return until(() => {
    gc();
    return predicate();
  }, ms);
}

// Runs `body` with a new client, joined unless `join` is false, then releases
// the client and waits until it is collected.
async function withClient(body, { join = true } = {}) {
  let collected = false;
  const registry = new FinalizationRegistry(() => {
    collected = true;
  });
  let client = new vlox.Client();
  const handle = control.lastHandle();
  registry.register(client, null);
  try {
    if (join) joinQuietly(client);
    await body(client, handle);
  } finally {
    client.release();
    client = null;
    await collectUntil(() => collected);
  }
}

// Expects `fn` to throw an error of exactly `Class` with `message` and no code.
function throwsExactly(fn, Class, message) {
  assert.throws(fn, (err) => {
    assert.equal(err.constructor, Class);
    assert.equal(err.message, message);
    assert.equal(Object.hasOwn(err, 'code'), false);
    return true;
  });
}

module.exports = {
  vlox,
  control,
  buildDir,
  gc,
  collectUntil,
  newClient,
  joinQuietly,
  withClient,
  throwsExactly,
  ticks,
  until,
  KINDS,
  SETTERS,
  SETTER_OF,
};
