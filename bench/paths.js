'use strict';
// The delivery paths under measurement, behind one interface, and one
// measured flood through any of them.
//
// module:   stand-in library thread -> core handler -> binding -> thread-safe
//           function -> script function (the road of a real audio frame)
// replica:  a thread of the benchmark addon -> one thread-safe function ->
//           script function (the least that such a delivery must do when the
//           library's bytes live only during its call: two copies)
// oneCopy:  as replica, but the library's bytes stay put and are copied once,
//           into the script's Buffer (the practical limit)
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');
// The module's own media caller and the loader's hand-over of it (lib/load.js).
const { setUp, makeMediaCaller } = require('../lib/load');
const { internalFor } = require('../lib/native-internal');

const buildDir = process.env.VLOX_BUILD_DIR || path.join(__dirname, '..', 'build', 'Release');

function load(file) {
  try {
    return require(path.join(buildDir, file));
  } catch (err) {
    err.message =
      `bench: cannot load ${file} from ${buildDir} (build with npm run build; the ` +
      'control addon needs GoogleTest at configure time)\n' +
      err.message;
    throw err;
  }
}

const vlox = setUp(load('vlox.node'));
const control = load('vlox_control.node');
const replica = load('vlox_bench_replica.node');

v8.setFlagsFromString('--expose-gc');
const gc = global.gc || vm.runInNewContext('gc');

// One joined client whose audio payloads come from the stand-in's flood.
// With `stock` false (path moduleCopy) it makes no Buffers ahead for large
// payloads: each is copied into a vector on the library's thread and again
// into a new Buffer on the script thread, the module's road before them.
function moduleClient({ stock = true } = {}) {
  vlox.Client.initialize();
  const client = new vlox.Client();
  const handle = control.lastHandle();
  client.join('bench-uuid', 'bench-stream', 'signature', 'wss://quiet.example');
  const internal = internalFor(vlox, client);
  if (!stock) internal.frameStock(client, 'audio', false);
  let missedBefore = 0;
  return {
    name: stock ? 'module' : 'moduleCopy',
    start(fn, count, size, perSecond) {
      missedBefore = internal.frameStock(client, 'audio').missed;
      client.onAudioData(fn);
      control.flood(handle, 'audio', count, size, perSecond);
    },
    finish() {
      control.waitFloods();
      return control.floodHandlerNanos();
    },
    // The payloads of the last run that found no Buffer made ahead.
    missed: () => internal.frameStock(client, 'audio').missed - missedBefore,
  };
}

function replicaOf(name, shape) {
  return {
    name,
    start(fn, count, size, perSecond) {
      replica.flood(makeMediaCaller(fn), count, size, perSecond, shape);
    },
    finish() {
      return replica.waitFlood();
    },
  };
}

const replicaPath = replicaOf('replica', 'replica');
const oneCopyPath = replicaOf('oneCopy', 'oneCopy');

// Whether a delivered Buffer can be transferred (to a worker, say) on its own:
// it must be the whole of its ArrayBuffer, and transferring must detach it and
// carry every byte. Transfers it; call it only on a Buffer nobody needs.
function transferability(data) {
  const ab = data.buffer;
  const size = data.length;
  if (data.byteOffset !== 0 || ab.byteLength !== size)
    return { transferable: false, why: `a view of ${ab.byteLength} B shared memory` };
  try {
    const moved = structuredClone(ab, { transfer: [ab] });
    if (ab.byteLength !== 0)
      return {
        transferable: false,
        why: `not detachable: transfer left the source at ${ab.byteLength} B`,
      };
    if (moved.byteLength !== size)
      return { transferable: false, why: `transfer carried ${moved.byteLength} of ${size} B` };
    return { transferable: true, why: '' };
  } catch (err) {
    return { transferable: false, why: err.message };
  }
}

function check(data, length, size, meta) {
  if (length !== size || data.length !== size || meta.userName !== 'flood' || meta.userId !== 7)
    throw new Error(`bench: unexpected delivery (${length} bytes, ${JSON.stringify(meta)})`);
}

// A script function that does next to nothing: counts, and notes when the last
// payload arrived.
function countingSink(count, size, done, probe) {
  let n = 0;
  return (data, length, timestamp, meta) => {
    if (n === 0) {
      check(data, length, size, meta);
      // The first Buffer is transferred to see whether it can be.
      if (probe) probe.result = transferability(data);
    }
    if (++n === count) done(process.hrtime.bigint());
  };
}

// A script function that also records, per payload, the time from its stamp
// to the call.
function latencySink(count, size, latencies, done) {
  let n = 0;
  return (data, length, timestamp, meta) => {
    latencies[n] = Number(process.hrtime.bigint() - data.readBigUInt64LE(0));
    if (n === 0) check(data, length, size, meta);
    if (++n === count) done(process.hrtime.bigint());
  };
}

async function settle() {
  gc();
  for (let i = 0; i < 3; i++) await new Promise((resolve) => setImmediate(resolve));
  await new Promise((resolve) => setTimeout(resolve, 10));
}

// Sends `count` payloads of `size` bytes through `via` and waits for the last
// one. Answers the wall time from the start to the last call, the script
// thread's CPU time over the same span, the library thread's time per post,
// and, with `latency`, each payload's time from stamp to call.
async function measure(via, { count, size, perSecond = 0, latency = false, probe = false }) {
  await settle();
  let finished;
  const last = new Promise((resolve) => {
    finished = resolve;
  });
  const latencies = latency ? new Float64Array(count) : null;
  const probed = probe ? {} : null;
  const fn = latency
    ? latencySink(count, size, latencies, finished)
    : countingSink(count, size, finished, probed);
  const cpuBefore = replica.threadCpuNanos();
  const t0 = process.hrtime.bigint();
  via.start(fn, count, size, perSecond);
  const t1 = await last;
  const cpuNanos = replica.threadCpuNanos() - cpuBefore;
  const handlerNanos = via.finish();
  if (handlerNanos.length !== count)
    throw new Error(`bench: ${via.name} reported ${handlerNanos.length} posts of ${count}`);
  return {
    wallNanos: Number(t1 - t0),
    cpuNanos,
    handlerNanos,
    latencies,
    transfer: probed && probed.result,
  };
}

// Copying rate of the machine for one size into memory not in cache, in bytes
// per second.
function coldCopyRate(size, count) {
  return (size * count) / (replica.coldCopyNanos(size, count) / 1e9);
}

// CLOCK_MONOTONIC as read by the addon against process.hrtime.bigint(): the
// reading must fall between two hrtime readings taken around it.
function clockCheck() {
  let window = Infinity;
  let ok = true;
  for (let i = 0; i < 100; i++) {
    const before = process.hrtime.bigint();
    const mono = replica.monotonicNanos();
    const after = process.hrtime.bigint();
    if (mono < before || mono > after) ok = false;
    window = Math.min(window, Number(after - before));
  }
  return { ok, windowNanos: window };
}

module.exports = {
  vlox,
  control,
  replica,
  gc,
  moduleClient,
  replicaPath,
  oneCopyPath,
  measure,
  coldCopyRate,
  clockCheck,
  settle,
  transferability,
};
