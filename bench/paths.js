'use strict';
// The two delivery paths under measurement, behind one interface, and one
// measured flood through either of them.
//
// module:  stand-in library thread -> core handler -> binding -> thread-safe
//          function -> script function (the road of a real audio frame)
// replica: a thread of the benchmark addon -> one thread-safe function ->
//          script function (the least that such a delivery must do)
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');

const buildDir = process.env.VLOX_BUILD_DIR || path.join(__dirname, '..', 'build', 'Release');

function load(file) {
  try {
    return require(path.join(buildDir, file));
  } catch (err) {
    err.message = `bench: cannot load ${file} from ${buildDir} (build with npm run build; the ` +
      'control addon needs GoogleTest at configure time)\n' + err.message;
    throw err;
  }
}

const vlox = load('vlox.node');
const control = load('vlox_control.node');
const replica = load('vlox_bench_replica.node');

v8.setFlagsFromString('--expose-gc');
const gc = global.gc || vm.runInNewContext('gc');

// One joined client whose audio payloads come from the stand-in's flood.
function moduleClient() {
  vlox.Client.initialize();
  const client = new vlox.Client();
  const handle = control.lastHandle();
  client.join('bench-uuid', 'bench-stream', 'signature', 'wss://quiet.example');
  return {
    name: 'module',
    start(fn, count, size, perSecond) {
      client.onAudioData(fn);
      control.flood(handle, 'audio', count, size, perSecond);
    },
    finish() {
      control.waitFloods();
      return control.floodHandlerNanos();
    },
  };
}

const replicaPath = {
  name: 'replica',
  start(fn, count, size, perSecond) {
    replica.flood(fn, count, size, perSecond);
  },
  finish() {
    return replica.waitFlood();
  },
};

function check(data, length, size, meta) {
  if (length !== size || data.length !== size || meta.userName !== 'flood' || meta.userId !== 7)
    throw new Error(`bench: unexpected delivery (${length} bytes, ${JSON.stringify(meta)})`);
}

// A script function that does next to nothing: counts, and notes when the last
// payload arrived.
function countingSink(count, size, done) {
  let n = 0;
  return (data, length, timestamp, meta) => {
    if (n === 0) check(data, length, size, meta);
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
async function measure(via, { count, size, perSecond = 0, latency = false }) {
  await settle();
  let finished;
  const last = new Promise((resolve) => { finished = resolve; });
  const latencies = latency ? new Float64Array(count) : null;
  const fn = latency ? latencySink(count, size, latencies, finished) : countingSink(count, size, finished);
  const cpuBefore = replica.threadCpuNanos();
  const t0 = process.hrtime.bigint();
  via.start(fn, count, size, perSecond);
  const t1 = await last;
  const cpuNanos = replica.threadCpuNanos() - cpuBefore;
  const handlerNanos = via.finish();
  if (handlerNanos.length !== count)
    throw new Error(`bench: ${via.name} reported ${handlerNanos.length} posts of ${count}`);
  return { wallNanos: Number(t1 - t0), cpuNanos, handlerNanos, latencies };
}

// Copying rate of the machine for one size, in bytes per second.
function memcpyRate(size, count) {
  return (size * count) / (replica.memcpyNanos(size, count) / 1e9);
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

module.exports = { moduleClient, replicaPath, measure, memcpyRate, clockCheck, settle };
