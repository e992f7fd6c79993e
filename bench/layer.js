'use strict';
// The meeting layer's own cost: the stand-in's flood through one joined
// client, taken either by a raw onAudioData callback or by a `for await` loop
// over the layer's audio iterator (vlox/meeting over the same module). Both
// count what they get; the figure is the script thread's CPU per item. A run
// with `lag` also reads, at every frame the loop takes, how many frames the
// layer had delivered to the iterator and it had not yet taken.
//
// Each run also tells how many of its payloads found a Buffer made ahead
// (frameStock of the internal object: filled, missed). At sizes that have them
// the script CPU per item follows the payloads that missed, each copied twice,
// the second time on the script thread; a flat-out flood misses whenever the
// library's thread runs further ahead than the Buffers held, so two runs are
// only compared for the layer's cost when they missed alike.
const { vlox, control, replica, settle } = require('./paths');
const { bind } = require('../lib/meeting/meeting');
const { internalFor } = require('../lib/native-internal');

// The layer over a module whose Client tells the benchmark which one it made,
// for that client's stock figures.
let made = null;
class Client extends vlox.Client {
  constructor() {
    super();
    made = this;
  }
}
const { Meeting } = bind(
  Object.assign(Object.create(Object.getPrototypeOf(vlox)), vlox, { Client }),
);

function stockOf(client) {
  const { filled, missed } = internalFor(vlox, client).frameStock(client, 'audio');
  return { filled, missed };
}

function raw(count, size) {
  vlox.Client.initialize();
  const client = new vlox.Client();
  const handle = control.lastHandle();
  client.join('bench-uuid', 'bench-stream', 'signature', 'wss://quiet.example');
  let n = 0;
  let finished;
  const all = new Promise((resolve) => {
    finished = resolve;
  });
  client.onAudioData((data, length) => {
    if (length !== size) throw new Error('bench: wrong size');
    if (++n === count) finished();
  });
  return {
    start: () => control.flood(handle, 'audio', count, size, 0),
    all,
    stock: () => stockOf(client),
    done: () => client.release(),
  };
}

async function layer(count, size, lag) {
  const joining = Meeting.join({
    uuid: 'bench-uuid',
    streamId: 'bench-stream',
    signature: 'signature',
    url: 'wss://quiet.example',
    pollInterval: 0,
    audio: { maxBytes: Infinity },
  });
  const handle = control.lastHandle();
  control.fire(handle, { kind: 'joinConfirm', code: 0 }, 'thread');
  const meeting = await joining;
  const client = made;
  const frames = meeting.audio();
  // The turn after the join tells the meeting's first events, and until the
  // turn after that the layer keeps a copy of every frame for consumers their
  // listeners may make (Channel.retain): a flood started before then has its
  // first frames copied on the script thread and held back, a cost of the
  // join, not of a frame. The raw client's join costs nothing of the kind.
  for (let i = 0; i < 3; i++) await new Promise((resolve) => setImmediate(resolve));
  const figures = { maxLag: 0 };
  const all = (async () => {
    let n = 0;
    for await (const frame of frames) {
      if (frame.data.length !== size) throw new Error('bench: wrong size');
      if (lag) figures.maxLag = Math.max(figures.maxLag, meeting.stats().audio.queued + 1);
      if (++n === count) break;
    }
  })();
  return {
    start: () => control.flood(handle, 'audio', count, size, 0),
    all,
    figures,
    stock: () => stockOf(client),
    done: () => meeting.leave(),
  };
}

// One flood of `count` payloads of `size` bytes through `via` ('raw' or
// 'layer'): the script thread's CPU per item, with `lag` the most frames the
// iterator held at once, and the payloads that found a Buffer made ahead or
// none (both 0 below the stock's smallest size).
async function layerRun(via, count, size, lag = false) {
  await settle();
  const path = via === 'raw' ? raw(count, size) : await layer(count, size, lag);
  const cpu0 = replica.threadCpuNanos();
  path.start();
  await path.all;
  const cpuPerItem = (replica.threadCpuNanos() - cpu0) / count;
  control.waitFloods();
  const { filled, missed } = path.stock();
  await path.done();
  return { cpuPerItem, maxLag: path.figures ? path.figures.maxLag : 0, filled, missed };
}

module.exports = { layerRun };
