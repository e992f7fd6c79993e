'use strict';
// What the batch road leaves as it was: a script's own callbacks get one item
// per microtask, an async one's continuation before the next item, on either
// road (a kind with a native queue bound, or without); a batch delivery
// function runs in the async context it was set in; one that throws within a
// run has each exception reported once, what it left to run before the next
// item, and every item still delivered once, in order.
const { test, beforeEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { AsyncLocalStorage } = require('node:async_hooks');
const { vlox, control, newClient, joinQuietly, until } = require('./helpers');
const { internalFor } = require('../../lib/native-internal');

beforeEach(() => control.reset());

const count = 5000;

// A client whose audio, `count` payloads queued natively before the script
// thread takes any, goes to `f`, set as `set(client, f)` does.
async function flooded(bound, set, delivered) {
  vlox.Client.initialize();
  const { client, handle } = newClient();
  if (bound) internalFor(vlox, client).queueBound(client, 'audio', Infinity, 'drop-oldest');
  set(client);
  joinQuietly(client);
  control.flood(handle, 'audio', count, 64, 0);
  control.waitFloods();
  await until(() => delivered() === count, 60000);
  client.release();
}

test("a script's own async callback goes on before the next item, on both roads", async () => {
  for (const bound of [false, true]) {
    let started = 0;
    let overlapped = 0;
    let done = 0;
    await flooded(
      bound,
      (client) =>
        client.onAudioData(async (data, length, timestamp, meta) => {
          if (started++ !== done) overlapped++;
          assert.equal(typeof meta, 'object');
          await null;
          done++;
        }),
      () => done,
    );
    assert.equal(
      overlapped,
      0,
      `bound ${bound}: ${overlapped} items came before the one before went on`,
    );
  }
});

test('a batch delivery function runs in the async context it was set in', async () => {
  for (const bound of [false, true]) {
    const als = new AsyncLocalStorage();
    let n = 0;
    let elsewhere = 0;
    await als.run('other', () =>
      flooded(
        bound,
        (client) => {
          const f = internalFor(vlox, client).delivery(
            () => {
              n++;
              if (als.getStore() !== 'set') elsewhere++;
              return false;
            },
            { batch: true },
          );
          als.run('set', () => client.onAudioData(f));
        },
        () => n,
      ),
    );
    assert.equal(elsewhere, 0, `bound ${bound}: ${elsewhere} items in another context`);
  }
});

test('a batch delivery function that throws within runs: each reported, every item delivered', () => {
  const r = spawnSync(process.execPath, [path.join(__dirname, 'fixtures', 'batch-throw.js')], {
    encoding: 'utf8',
    timeout: 120000,
    env: process.env,
  });
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), {
    delivered: 5000,
    inOrder: true,
    reported: 10,
    leftFirst: 10,
  });
});
