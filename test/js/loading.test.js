'use strict';
// The package entry's message when the streaming library cannot be loaded.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { buildDir } = require('./helpers');

const load = path.join(__dirname, '..', '..', 'lib', 'load.js');

// Loads `file` in a fresh process (this one has the library loaded already) and
// answers the message of the error.
function loadError(file, env = {}, cwd = undefined) {
  const script =
    `try { require(${JSON.stringify(load)}).loadNative(${JSON.stringify(file)}); }` +
    ' catch (e) { process.stdout.write(e.message); }';
  return spawnSync(process.execPath, ['-e', script], {
    encoding: 'utf8',
    cwd,
    env: { ...process.env, ...env },
  }).stdout;
}

// The files of libvloxdk mapped into a fresh process that loads `file` and
// makes a client, as /proc/self/maps shows them.
function mappedLibrary(file, env) {
  const script = `const vlox = require(${JSON.stringify(load)}).loadNative(${JSON.stringify(file)});
    vlox.Client.initialize(); new vlox.Client().release();
    const maps = require('node:fs').readFileSync('/proc/self/maps', 'utf8').split('\\n');
    process.stdout.write(JSON.stringify([...new Set(maps.map((l) => l.split(/\\s+/)[5] || '')
      .filter((f) => /libvloxdk/.test(f)))]));`;
  const r = spawnSync(process.execPath, ['-e', script], {
    encoding: 'utf8',
    env: { ...process.env, ...env },
  });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

const standin = fs.realpathSync(path.join(buildDir, 'libvloxdk.so.0'));
const module_ = path.join(buildDir, 'vlox.node');
const advice = "Set VLOX_SDK_DIR to the folder that holds the streaming library's libvloxdk.so.0";

test('the library is the one in VLOX_SDK_DIR when set, read when the module loads, else the stand-in', () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-sdk-'));
  const sdk = path.join(tmp, 'sdk');
  fs.mkdirSync(sdk);
  fs.copyFileSync(standin, path.join(sdk, 'libvloxdk.so.0'));
  assert.deepEqual(mappedLibrary(module_, { VLOX_SDK_DIR: '' }), [standin]);
  assert.deepEqual(mappedLibrary(module_, { VLOX_SDK_DIR: sdk }), [
    path.join(sdk, 'libvloxdk.so.0'),
  ]);
  assert.deepEqual(mappedLibrary(module_, { VLOX_SDK_DIR: `${sdk}/` }), [
    path.join(sdk, 'libvloxdk.so.0'),
  ]);
  // The module file names no library of its own: it loads it itself.
  const needed = spawnSync('readelf', ['-d', module_], { encoding: 'utf8' }).stdout;
  assert.doesNotMatch(needed, /libvloxdk/);
  fs.rmSync(tmp, { recursive: true, force: true });
});

test("a library that cannot be used gives one error naming the file, the loader's words and what to set", () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-load-'));
  const folder = (name) => {
    const dir = path.join(tmp, name);
    fs.mkdirSync(dir);
    return dir;
  };
  // vlox.node alone in a folder: no stand-in next to it.
  const alone = folder('alone');
  fs.copyFileSync(module_, path.join(alone, 'vlox.node'));
  const empty = folder('empty');
  const text = folder('text');
  fs.writeFileSync(path.join(text, 'libvloxdk.so.0'), 'not a library\n');
  const partial = folder('partial');
  const zlib = spawnSync(
    'sh',
    ['-c', 'ldconfig -p | sed -n "s/.*libz\\.so\\.1 .*=> //p" | head -1'],
    { encoding: 'utf8' },
  ).stdout.trim();
  if (zlib) fs.copyFileSync(zlib, path.join(partial, 'libvloxdk.so.0'));
  const unset = 'or install or build vlox again to restore the bundled stand-in.';
  const cases = [
    [
      'no stand-in next to the module',
      path.join(alone, 'vlox.node'),
      {},
      `vlox: cannot load ${alone}/libvloxdk.so.0 (the bundled stand-in, VLOX_SDK_DIR not set): ` +
        `${alone}/libvloxdk.so.0: cannot open shared object file: No such file or directory. ${advice}, ${unset}`,
    ],
    [
      'a folder without the library',
      module_,
      { VLOX_SDK_DIR: empty },
      `vlox: cannot load ${empty}/libvloxdk.so.0 (VLOX_SDK_DIR=${empty}): ${empty}/libvloxdk.so.0: cannot open ` +
        `shared object file: No such file or directory. ${advice}, or unset it to use the bundled stand-in.`,
    ],
    [
      'a relative folder, from the working directory',
      module_,
      { VLOX_SDK_DIR: 'empty' },
      `vlox: cannot load ${empty}/libvloxdk.so.0 (VLOX_SDK_DIR=empty): ${empty}/libvloxdk.so.0: cannot open ` +
        `shared object file: No such file or directory. ${advice}, or unset it to use the bundled stand-in.`,
    ],
    [
      'a file that is no library',
      module_,
      { VLOX_SDK_DIR: text },
      new RegExp(
        `^vlox: cannot load ${text}/libvloxdk\\.so\\.0 \\(VLOX_SDK_DIR=${text}\\): ${text}/libvloxdk\\.so\\.0: (invalid ELF header|file too short)\\. ${advice}`,
      ),
    ],
    ...(zlib
      ? [
          [
            'a library without the interface',
            module_,
            { VLOX_SDK_DIR: partial },
            `vlox: cannot load ${partial}/libvloxdk.so.0 (VLOX_SDK_DIR=${partial}): it lacks vlox_alloc, vlox_init, ` +
              'vlox_uninit, vlox_set_callbacks, vlox_join, vlox_poll, vlox_release, vlox_config, vlox_subscribe_event, ' +
              `vlox_unsubscribe_event of the library's interface (${partial}/libvloxdk.so.0: undefined symbol: vlox_alloc). ` +
              `${advice}, or unset it to use the bundled stand-in.`,
          ],
        ]
      : []),
  ];
  for (const [name, file, env, expected] of cases) {
    const message = loadError(file, { VLOX_SDK_DIR: '', ...env }, tmp);
    if (typeof expected === 'string') assert.equal(message, expected, name);
    else assert.match(message, expected, name);
  }
  fs.rmSync(tmp, { recursive: true, force: true });
});

test('after a failed load the next load of the module tries again', () => {
  const script = `const load = require(${JSON.stringify(load)});
    process.env.VLOX_SDK_DIR = '/nonexistent';
    let first;
    try { load.loadNative(${JSON.stringify(module_)}); } catch (e) { first = e.message; }
    delete process.env.VLOX_SDK_DIR;
    const vlox = load.loadNative(${JSON.stringify(module_)});
    vlox.Client.initialize();
    process.stdout.write(JSON.stringify({ first, client: new vlox.Client().release() }));`;
  const r = spawnSync(process.execPath, ['-e', script], {
    encoding: 'utf8',
    env: { ...process.env, VLOX_SDK_DIR: '' },
  });
  assert.equal(r.status, 0, r.stderr);
  const { first, client } = JSON.parse(r.stdout);
  assert.match(
    first,
    /^vlox: cannot load \/nonexistent\/libvloxdk\.so\.0 \(VLOX_SDK_DIR=\/nonexistent\)/,
  );
  assert.equal(client, true);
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
  ])
    assert.equal(rebuildCommand(dir), command, dir);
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
    before: ['Symbol(vlox.setup)'],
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
    receiver: true,
    data: 'abc',
    length: 3,
    timestamp: 7,
    meta: { userName: 'Ada', userId: 9 },
    keys: ['userName', 'userId'],
    own: ['userName', 'userId'],
  });
});
