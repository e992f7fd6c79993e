'use strict';
// The stand-in library asked for a stream it cannot serve: the join answers
// success (the join confirmation is asynchronous), and standard error says once
// that this is the stand-in, that nothing will arrive, and how to link a real
// library. A script without the test control interface, in a child process.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { buildDir } = require('./helpers');

function run(urls) {
  const script = `
    const { loadNative } = require(${JSON.stringify(path.join(__dirname, '..', '..', 'lib', 'load.js'))});
    const vlox = loadNative(${JSON.stringify(path.join(buildDir, 'vlox.node'))});
    vlox.Client.initialize();
    const clients = [];
    for (const url of ${JSON.stringify(urls)}) {
      const client = new vlox.Client();
      client.onLeave(() => {});
      if (client.join('meeting', 'stream', 'signature', url) !== true) process.exit(3);
      clients.push(client);
    }
    for (const client of clients) client.release();
  `;
  return spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 60000 });
}

test('a join of a non-sim: URL says once on standard error that nothing will arrive', () => {
  const r = run(['wss://meeting.example/a', 'wss://meeting.example/b', 'https://x.example/c']);
  assert.equal(r.status, 0, r.stderr);
  const lines = r.stderr.split('\n').filter(Boolean);
  assert.equal(lines.length, 1, r.stderr);
  assert.match(
    lines[0],
    /^vlox: libvloxdk\.so\.0 is the stand-in built from standin\/; it plays only sim: streams, so nothing will arrive from wss:\/\/meeting\.example\/a\. /,
  );
  assert.match(
    lines[0],
    /start the process with VLOX_SDK_DIR set to the folder that holds its libvloxdk\.so\.0 \(VLOX_SDK_DIR=\/path\/to\/sdk node app\.js\)\.$/,
  );
});

test('a sim: join says nothing', () => {
  const r = run(['sim:participants=1&seconds=60']);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stderr, '');
});
