'use strict';
// Shared helpers of the meeting tests: the meeting layer over the test build,
// with every client it makes known by its stand-in handle and collected at
// the end of the file.
const { after } = require('node:test');
const { vlox, control, gc, until } = require('./helpers');
const { bind } = require('../../lib/meeting/meeting');
const live = new Set();
const registry = new FinalizationRegistry((id) => live.delete(id));
let lastHandle = 0;

// The Client with its handle remembered; the meeting layer makes no other.
class TrackedClient extends vlox.Client {
  constructor() {
    super();
    lastHandle = control.lastHandle();
    live.add(lastHandle);
    registry.register(this, lastHandle);
  }
}

const { Meeting, VloxError, codes } = bind({ ...vlox, Client: TrackedClient });

// Released clients hold the event loop until they are collected.
after(async () => {
  await until(() => {
    gc();
    return live.size === 0;
  }, 20000);
});

const QUIET = {
  uuid: 'uuid-1',
  streamId: 'stream-1',
  signature: 'signature',
  url: 'wss://quiet.example',
};

// Starts a join to a stream that reports nothing by itself; answers the
// promise and the stand-in handle, to fire callbacks on.
function startJoin(options = {}) {
  const promise = Meeting.join({ ...QUIET, ...options });
  return { promise, handle: lastHandle };
}

function fire(handle, event, where = 'thread') {
  return control.fire(handle, event, where);
}

// A joined meeting on a quiet stream, confirmed from the library's thread.
async function joined(options = {}) {
  const { promise, handle } = startJoin(options);
  fire(handle, { kind: 'joinConfirm', code: 0 });
  return { meeting: await promise, handle };
}

// Rejects unless `promise` rejects with a VloxError of `code` and `fields`.
async function rejectsWith(promise, code, fields = {}) {
  const err = await promise.then(
    () => {
      throw new Error('resolved');
    },
    (e) => e,
  );
  if (!(err instanceof VloxError)) throw err;
  if (err.code !== code) throw new Error(`code ${err.code}, expected ${code}: ${err.message}`);
  for (const [k, v] of Object.entries(fields)) {
    if (err[k] !== v) throw new Error(`${k} is ${err[k]}, expected ${v} (${err.message})`);
  }
  return err;
}

async function collect(iterable) {
  const out = [];
  for await (const item of iterable) out.push(item);
  return out;
}

module.exports = {
  Meeting,
  VloxError,
  codes,
  vlox,
  control,
  startJoin,
  fire,
  joined,
  rejectsWith,
  collect,
  until,
  live,
};
