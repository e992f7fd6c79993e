'use strict';
// Shared helpers of the meeting tests: the meeting layer over the test build,
// with every client it makes known by its stand-in handle and collected at
// the end of the file.
const { after } = require('node:test');
const { vlox, control, gc, until } = require('./helpers');
const { bind } = require('../../lib/meeting/meeting');
const { internalFor } = require('../../lib/native-internal');
const live = new Set();
const registry = new FinalizationRegistry((id) => live.delete(id));
const made = []; // WeakRefs of every client made
const meetings = []; // WeakRefs of the meetings joined by startJoin
const handles = new WeakMap(); // client => its stand-in handle
const notices = new Map(); // handle => session, user and extended event notices delivered
let lastHandle = 0;

// The Client with its handle remembered; the meeting layer makes no other.
class TrackedClient extends vlox.Client {
  constructor() {
    super();
    lastHandle = control.lastHandle();
    live.add(lastHandle);
    registry.register(this, lastHandle);
    made.push(new WeakRef(this));
    handles.set(this, lastHandle);
  }

  onSessionUpdate(f) {
    return super.onSessionUpdate(counted(this, f));
  }

  onUserUpdate(f) {
    return super.onUserUpdate(counted(this, f));
  }

  onEventEx(f) {
    return super.onEventEx(counted(this, f));
  }
}

// A notice's function, counted once each delivery has returned: a test waits
// for what it fired to reach the script instead of for a time. The layer
// marks its functions as delivery functions where the module has them
// (connection.js): the counted one gets the same mark.
function counted(client, f) {
  if (typeof f !== 'function') return f;
  const handle = handles.get(client);
  const g = (...args) => {
    const answer = f(...args);
    notices.set(handle, (notices.get(handle) || 0) + 1);
    return answer;
  };
  const internal = internalFor(vlox, client);
  return internal !== null && typeof internal.delivery === 'function' ? internal.delivery(g) : g;
}

// How many session, user and extended event notices of the client of
// `handle` the script has been handed.
function noticesDelivered(handle) {
  return notices.get(handle) || 0;
}

const { Meeting, VloxError, codes } = bind({ ...vlox, Client: TrackedClient });

// Released clients hold the event loop until they are collected. Meetings a
// failed test left joined (they poll, and hold the loop) are left, and their
// clients released, once the wait is over: the file ends with the failure.
after(async () => {
  try {
    await until(() => {
      gc();
      return live.size === 0;
    }, 20000);
  } catch (err) {
    await Promise.allSettled(meetings.map((ref) => ref.deref()?.leave()));
    for (const ref of made) ref.deref()?.release();
    throw err;
  }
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
  promise.then(
    (meeting) => meetings.push(new WeakRef(meeting)),
    () => {},
  );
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
  noticesDelivered,
};
