'use strict';
// The one way between the package's script layers and the native module
// beyond its specified exports: the module's internal object. Once per
// environment the loader calls the module's setup function, which it finds on
// the exports under Symbol.for('vlox.setup') and then deletes, so that
// require('vlox') shows exactly what the module defines. Setup takes the
// helpers written in script and answers the internal object, which stays here.
// A worker loads its own copy of this file, and so keeps its own.
//
// The internal object (binding/internal_object.h), as lib/ uses it:
//
//   queueBound(client, kind, maxBytes, policy, onDrop?) => { dropped(), queued() }
//     Bounds the client's native queue of a media kind ('audio', 'video',
//     'deskshare', 'transcript') to maxBytes payload bytes (Infinity for
//     none), with policy 'drop-oldest' | 'drop-newest' | 'error' for an item
//     that does not fit; the library's thread never waits for room.
//     dropped(): the items of the kind dropped so far; queued(): [items,
//     payload bytes] queued natively now. Both are right whenever they are
//     read, and reading them changes nothing: a layer keeps its own count of
//     what it has reported. onDrop(n): n items were dropped and no item
//     follows them to carry the count (until release()).
//   framePool(client, kind, capacity, ahead?) => { give(buffer), size(), figures() }
//     Later payloads of the kind are copied into Buffers given back, when one
//     of their size is there (lib/meeting/memory.js). figures(): payloads
//     filled on the library's thread (filled), on the script thread (copied),
//     and those of the first that came in a copy instead (moved). A Buffer
//     the library's thread will fill is detached at its give-back. With ahead false, given-back Buffers are
//     filled on the script thread only. For tests and the benchmark.
//   frameStock(client, kind, use?) => { ready, size, filled, missed, adopted }
//     The Buffers made ahead for the kind's large payloads (binding/
//     frame_stock.h): how many are ready now and their size, and how many
//     payloads so far found one ready (filled) or none (missed). With use
//     false, the kind makes none from now on. For tests and the benchmark.
//   itemSlots(client, kind) => { bytes, inUse }
//     What the reusable memory of the kind's small payloads (binding/
//     slot_memory.h) holds now: the bytes it has made, and the payloads in
//     it not yet delivered. For tests.
//   allocatorPolicy(mmapThreshold, trimThreshold) => boolean
//     Both of the C library's allocation thresholds, for the whole process.
//   delivery(f) => f
//     Marks f as a delivery function. Given to a callback setter, it is called
//     with the kind's own arguments (a media kind's: data, length, timestamp,
//     userName, userId), then the notification's stamp (its place among all
//     the client's notifications in the order the library made them: the
//     kinds reach the script in no order among each other) and the items the
//     kind's bound dropped just before it. A media delivery function that
//     answers true lets its kind wait for the next turn of the event loop
//     while its native queue is less than half full. So everything a delivery
//     needs comes with it: no script function calls into the module while a
//     notification is delivered.
//   delivery(f, { batch: true }) => f
//     The same, for a function that queues what it gets for readers of its
//     own: the kind's waiting items of up to 16 KiB reach it back to back,
//     with no microtask between them, within the turn's share, until it
//     answers true (as above) or null (the next item comes after a microtask,
//     as for any other function). A function keeps the mark it got first.
//   delivery(f, { wholeBuffers: true, batch? }) => f
//     The same, where WholeBuffer is not null, for a media function that
//     makes a payload's Buffer itself: a payload in the module's own memory
//     may come as undefined in place of the Buffer and, after the stamp and
//     the drops, the whole ArrayBuffer to make it over with
//     `new WholeBuffer(arrayBuffer)`, as Buffer.from(arrayBuffer) makes it
//     (binding/script_helpers.h).
//   WholeBuffer: Node's own constructor of a Buffer over the whole of an
//     ArrayBuffer, or null when none was found at load.
//   owns(value) => whether value is a Client made by this copy of the module
//   drained(client) => a promise (made here from the module's watchDrain and
//     its notice): it resolves once the client is released and everything its
//     callbacks were posted has been delivered; nothing of the client is
//     delivered after it.
const { Buffer } = require('node:buffer');

const SETUP = Symbol.for('vlox.setup');

// The internal objects of the modules set up in this environment: one, unless
// a process loads two builds.
const loaded = new Set();
const byModule = new WeakMap(); // a module's exports => its internal object

// Node's own constructor of a Buffer over the whole of an ArrayBuffer, the one
// Buffer.from(arrayBuffer) calls (Buffer[Symbol.species]), when it is found
// and makes exactly that; else null. Buffer itself is none (where a script
// deleted Buffer[Symbol.species] it is found there): as a constructor it is
// deprecated, and every call of it would warn or, under --throw-deprecation,
// throw.
function findWholeBuffer() {
  const Made = Buffer[Symbol.species];
  if (typeof Made !== 'function' || Made === Buffer || Made.prototype !== Buffer.prototype)
    return null;
  const whole = new ArrayBuffer(1);
  const b = new Made(whole);
  const plain =
    ArrayBuffer.isView(b) &&
    Object.getPrototypeOf(b) === Buffer.prototype &&
    b.buffer === whole &&
    b.byteOffset === 0 &&
    b.length === 1;
  return plain ? Made : null;
}
const WholeBuffer = findWholeBuffer();

// Wraps a media callback `f` for the module: the metadata object is made here,
// by the script engine with a fixed shape, far cheaper than key by key from
// native code. `f` is called as a plain function: its receiver is undefined.
// A large payload may come as the whole ArrayBuffer of its Buffer (`whole`,
// `data` then undefined): the Buffer is made here, as Buffer.from(whole)
// makes it, with its prototype from the start (binding/backing_store.h).
function makeMediaCaller(f) {
  return function deliverMedia(data, length, timestamp, userName, userId, whole) {
    f(typeof whole === 'undefined' ? data : new WholeBuffer(whole), length, timestamp, {
      userName,
      userId,
    });
  };
}

// Buffers of the smallest payloads, made on the script engine's own heap
// (binding/heap_buffers.h). A typed array of up to 64 bytes lives within the
// heap: it has no memory outside it to allocate, account for and sweep once it
// dies, and it is still a Buffer of its own, the whole of its ArrayBuffer,
// which the engine makes the first time it is asked for and which can be
// transferred. The module copies the payload into `staging` and calls
// media(f, ...) or delivery(f, ...) with the kind's arguments after the data,
// and these call f with a Buffer holding a copy of it. A userName undefined
// is the one of the call before, kept here: the module makes a name's string
// once per change of name. Taken at load: what a script later puts in the
// place of Buffer.alloc or of a typed array's set is not called; where a
// script had replaced them before, so that they no longer make a plain Buffer
// with the bytes, the module makes these Buffers natively.
const allocBuffer = Buffer.alloc;
const copyInto = Function.prototype.call.bind(Uint8Array.prototype.set);
function heapCopiesWork() {
  try {
    const b = allocBuffer(3);
    copyInto(b, new Uint8Array([1, 2, 3]));
    return (
      Object.getPrototypeOf(b) === Buffer.prototype &&
      b.byteOffset === 0 &&
      b.length === 3 &&
      b.buffer.byteLength === 3 &&
      b[0] === 1 &&
      b[1] === 2 &&
      b[2] === 3
    );
  } catch {
    return false;
  }
}
const heapBuffers = heapCopiesWork() ? makeHeapBuffers : undefined;
function makeHeapBuffers(staging) {
  const views = [];
  for (let n = 0; n <= staging.byteLength; n++) views.push(new Uint8Array(staging, 0, n));
  const copy = (length) => {
    const data = allocBuffer(length);
    copyInto(data, views[length]);
    return data;
  };
  let lastName = '';
  return {
    media(f, length, timestamp, userName, userId) {
      if (userName === undefined) userName = lastName;
      else lastName = userName;
      f(copy(length), length, timestamp, userName, userId);
    },
    delivery(f, length, timestamp, userName, userId, sequence, dropped) {
      if (userName === undefined) userName = lastName;
      else lastName = userName;
      return f(copy(length), length, timestamp, userName, userId, sequence, dropped);
    },
  };
}

// The module's stepper over `deliverNext`: when items wait for the script
// thread, the module calls it, and it delivers them one per microtask, each
// after what the delivery before it left to run (an async consumer's
// continuation), for as long as deliverNext() answers that the next is asked
// for. A loop here costs far less per item than a queueMicrotask() per item
// from native code.
function makeStepper(deliverNext) {
  return async function deliverWaiting() {
    do await undefined;
    while (deliverNext());
  };
}

// Sets up a loaded module object: calls its setup function once, off its
// exports, and keeps the internal object. Answers it, or null for an object
// that is no module, or one without a setup function and not set up here.
function take(native) {
  if (native === null || typeof native !== 'object') return null;
  const known = byModule.get(native);
  if (known) return known;
  if (!Object.prototype.hasOwnProperty.call(native, SETUP)) return null;
  const setup = native[SETUP];
  delete native[SETUP];
  if (typeof setup !== 'function') return null;
  const promises = new Map(); // drain number => { promise, resolve }
  const raw = setup({
    mediaCaller: makeMediaCaller,
    wholeBuffers: WholeBuffer !== null,
    heapBuffers,
    stepper: makeStepper,
    drained(id) {
      const waiting = promises.get(id);
      promises.delete(id);
      if (waiting) waiting.resolve();
    },
  });
  const internal = Object.freeze({
    queueBound: raw.queueBound,
    framePool: raw.framePool,
    frameStock: raw.frameStock,
    itemSlots: raw.itemSlots,
    allocatorPolicy: raw.allocatorPolicy,
    delivery: raw.delivery,
    WholeBuffer,
    owns: raw.owns,
    drained(client) {
      const id = raw.watchDrain(client);
      if (!(id > 0)) return Promise.resolve();
      let waiting = promises.get(id);
      if (!waiting) {
        waiting = {};
        waiting.promise = new Promise((resolve) => {
          waiting.resolve = resolve;
        });
        promises.set(id, waiting);
      }
      return waiting.promise;
    },
  });
  loaded.add(internal);
  byModule.set(native, internal);
  return internal;
}

// The internal object of the module whose Client made `client`, or null. The
// module object a layer was given may be a copy with a Client of its own
// (extending the module's), or a module loaded without the loader, which is
// set up here.
function internalFor(native, client) {
  take(native);
  for (const internal of loaded) if (internal.owns(client)) return internal;
  return null;
}

// The internal object for what concerns the whole process: the module's own,
// else any set up in this environment, or null.
function internalOf(native) {
  const own = take(native);
  if (own) return own;
  for (const internal of loaded) return internal;
  return null;
}

module.exports = { take, internalFor, internalOf, makeMediaCaller };
