'use strict';
// The package entry's message when the streaming library cannot be loaded.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { buildDir } = require('./helpers');

const load = path.join(__dirname, '..', '..', 'load.js');

// Loads `file` in a fresh process (this one has the library loaded already) and
// answers the message of the error.
function loadError(file) {
  const script = `try { require(${JSON.stringify(load)}).loadNative(${JSON.stringify(file)}); }` +
    ' catch (e) { process.stdout.write(e.message); }';
  return spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' }).stdout;
}

test('a missing libvloxdk.so.0 is named, with the option that links a real one', () => {
  // vlox.node alone in a folder: its run path finds no library next to it.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-load-'));
  const file = path.join(dir, 'vlox.node');
  fs.copyFileSync(path.join(buildDir, 'vlox.node'), file);
  const [first, second] = loadError(file).split('\n');
  assert.match(first, /^vlox: libvloxdk\.so\.0 could not be loaded; .*VLOX_SDK_DIR/);
  assert.match(second, /libvloxdk\.so\.0: cannot open shared object file/);
  fs.rmSync(dir, { recursive: true, force: true });
});

test('a missing module file says how to build it', () => {
  const file = path.join(os.tmpdir(), 'no-such-dir', 'vlox.node');
  assert.match(loadError(file), /^vlox: .*vlox\.node is missing; build it with npm run build\n/);
});

test('the rebuild command named is the one for where the package is', () => {
  const { rebuildCommand } = require(load);
  for (const [dir, command] of [
    ['/app/node_modules/vlox/build/Release', 'npm rebuild vlox'],
    ['/app/node_modules/@scope/x/node_modules/vlox/build/Release', 'npm rebuild vlox'],
    ['/home/me/vlox/build/Release', 'npm run build'],
    ['/home/me/node_modules_old/vlox/build/Release', 'npm run build'],
  ]) assert.equal(rebuildCommand(dir), command, dir);
  const file = path.join(os.tmpdir(), 'node_modules', 'vlox', 'build', 'Release', 'vlox.node');
  assert.match(loadError(file), /vlox\.node is missing; build it with npm rebuild vlox\n/);
});

test('the loader hands the module its script helpers once and leaves no trace in the exports', () => {
  // A fresh process: this one has the module set up already.
  const script = `
    const file = ${JSON.stringify(path.join(buildDir, 'vlox.node'))};
    const raw = require(file);
    const before = Object.getOwnPropertySymbols(raw).map(String).sort();
    const direct = new raw.Client().onAudioData(() => {});
    const vlox = require(${JSON.stringify(load)}).loadNative(file);
    const after = Object.getOwnPropertySymbols(vlox).map(String);
    const installed = new vlox.Client().onAudioData(() => {});
    process.stdout.write(JSON.stringify({ same: vlox === raw, before, direct, after, installed }));`;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), {
    same: true,
    before: ['Symbol(vlox.allocatorPolicy)', 'Symbol(vlox.framePool)', 'Symbol(vlox.queueBound)', 'Symbol(vlox.setup)'],
    direct: true,
    after: [],
    installed: true,
  });
});

test('a module loaded without its loader delivers media with the same arguments', () => {
  const script = `'use strict';
    const path = require('node:path');
    const dir = ${JSON.stringify(buildDir)};
    const raw = require(path.join(dir, 'vlox.node'));
    const control = require(path.join(dir, 'vlox_control.node'));
    raw.Client.initialize();
    const client = new raw.Client();
    const handle = control.lastHandle();
    Object.defineProperty(Object.prototype, 'userName', { set() { throw new Error('setter'); }, configurable: true });
    client.onAudioData(function (data, length, timestamp, meta) {
      process.stdout.write(JSON.stringify({ receiver: this === undefined, data: data.toString(), length,
        timestamp, meta, keys: Object.keys(meta), own: Object.getOwnPropertyNames(meta) }));
      client.release();
    });
    client.join('meeting', 'stream', 'signature', 'wss://quiet.example'); // held until released
    control.fire(handle, { kind: 'audio', payload: 'abc', timestamp: 7, userName: 'Ada', userId: 9 }, 'thread');`;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 30000 });
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(JSON.parse(r.stdout), {
    receiver: true, data: 'abc', length: 3, timestamp: 7, meta: { userName: 'Ada', userId: 9 },
    keys: ['userName', 'userId'], own: ['userName', 'userId'],
  });
});
