'use strict';
// The module's notice that a released client has delivered everything
// (drained() of the internal object, lib/native-internal.js): it comes once
// every item posted before the release has reached its script function, and
// nothing comes after it, in every order of teardown. Under AddressSanitizer
// with the rest of the suite.
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { vlox, control, gc, newClient, joinQuietly, ticks, until } = require('./helpers');
const { internalFor } = require('../../lib/native-internal');

beforeEach(() => control.reset());

const COUNT = process.env.VLOX_UNDER_ASAN ? 300 : 2000;

// What was delivered when the notice came, and whether anything came after.
async function settle(drained, count) {
  let at = null;
  await drained.then(() => {
    at = count();
  });
  await ticks(5);
  return { at, after: count() - at };
}

// Each case: a client set up, items posted, released as the case says; then
// the notice, with every item posted delivered (or dropped by a bound) and
// nothing after it.
const CASES = [
  ['callbacks that never had an item', { items: 0 }],
  ['released with items queued', { items: COUNT }],
  ['released with items queued in a bound', { items: COUNT, bound: 32 * 1024 }],
  ['released from inside a delivery', { items: COUNT, releaseAt: 10 }],
  ['released from inside a delivery, bounded', { items: COUNT, releaseAt: 10, bound: 32 * 1024 }],
  ['a callback replaced before the release', { items: COUNT, replace: true }],
];

for (const [name, c] of CASES) {
  test(`the notice: ${name}`, async () => {
    const { client, handle } = newClient();
    const internal = internalFor(vlox, client);
    const figures = c.bound ? internal.queueBound(client, 'audio', c.bound, 'drop-oldest') : null;
    let got = 0;
    let drained = null;
    client.onAudioData(() => {
      got++;
      if (got === c.releaseAt) {
        client.release();
        drained = internal.drained(client);
      }
    });
    client.onTranscriptData(() => {});
    joinQuietly(client);
    control.flood(handle, 'audio', c.items, 256, 0);
    control.waitFloods(); // every item is posted before the script thread goes on
    if (c.replace) client.onAudioData(() => {});
    if (!c.releaseAt) {
      client.release();
      drained = internal.drained(client);
    } else await until(() => drained !== null);
    const dropped = () => (figures ? figures.dropped() : 0);
    const r = await settle(drained, () => got + dropped());
    assert.deepEqual(r, { at: c.items, after: 0 });
    // Watched again: at once.
    let again = false;
    await internal.drained(client).then(() => {
      again = true;
    });
    assert.equal(again, true);
  });
}

test('a client never joined or given a callback: the notice comes at once', async () => {
  const { client } = newClient();
  client.release();
  await internalFor(vlox, client).drained(client);
});

// With callbacks, the lanes still open send the notice as they end; without,
// there is no lane, and the client's finalizer, which runs no script, has the
// notice sent from the event loop.
const UNRELEASED = [
  [
    'with callbacks',
    (client) => {
      client.onAudioData(() => {});
      client.onVideoData(() => {});
      client.onAudioData(() => {}); // a replaced lane counts too
    },
  ],
  ['with no callback', () => {}],
];

for (const [name, setUp] of UNRELEASED) {
  test(`a client watched before its release, then collected unreleased: ${name}`, async () => {
    let client = new vlox.Client();
    const internal = internalFor(vlox, client);
    setUp(client);
    let done = false;
    internal.drained(client).then(() => {
      done = true;
    });
    await ticks();
    assert.equal(done, false, 'not while the client lives unreleased');
    client = null;
    await until(() => {
      gc();
      return done;
    }, 20000);
  });
}

// Environments that end while a notice is awaited: a worker terminated, and
// a process that exits. Neither may crash or report anything.
test('an environment that ends while a notice is awaited', () => {
  const helpers = JSON.stringify(path.join(__dirname, 'helpers.js'));
  const internalFile = JSON.stringify(
    path.join(__dirname, '..', '..', 'lib', 'native-internal.js'),
  );
  // A block of its own: a worker started once another has exposed gc() has
  // a global gc, which a top-level const of the same name would redeclare.
  const body = `{
    const { vlox, control, gc, joinQuietly } = require(${helpers});
    const { internalFor } = require(${internalFile});
    // One watched and collected unreleased, with no callback: its notice is
    // sent from the event loop, if the environment lasts until then.
    let idle = new vlox.Client();
    internalFor(vlox, idle).drained(idle).then(() => {});
    idle = null;
    gc();
    for (let i = 0; i < 4; i++) {
      const client = new vlox.Client();
      const handle = control.lastHandle();
      const internal = internalFor(vlox, client);
      if (i % 2) internal.queueBound(client, 'audio', 4096, 'drop-newest');
      client.onAudioData(() => {});
      joinQuietly(client);
      control.flood(handle, 'audio', 500, 256, 0);
      if (i < 3) {
        client.release();
        internal.drained(client).then(() => {});
      }
    }
  }`;
  const worker = `
    const { Worker } = require('node:worker_threads');
    let ended = 0;
    for (let i = 0; i < 4; i++) {
      const w = new Worker(${JSON.stringify(body)} + ";require('node:worker_threads').parentPort.postMessage(1)", { eval: true });
      w.once('message', () => setTimeout(() => w.terminate(), i));
      w.once('error', (err) => { console.error(err); process.exitCode = 1; });
      w.once('exit', () => { if (++ended === 4) console.log('ended'); });
    }`;
  for (const [label, script] of [
    ['workers terminated', worker],
    ['process exits', `${body}; setImmediate(() => { console.log('ended'); process.exit(0); });`],
  ]) {
    const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 60000 });
    assert.equal(r.status, 0, `${label}: ${r.stderr}`);
    assert.equal(r.stdout.trim(), 'ended', label);
  }
});
