'use strict';
// The packed package as a user meets it. `npm pack` builds the prebuilt
// binaries into the tarball; installing it into a new app, with an empty HOME
// and a PATH that holds node and a shell but no compiler, CMake or pkg-config,
// uses them (the npm registry is the only thing reached). The app loads the
// package from CommonJS, ESM and TypeScript and plays a simulated stream; the
// stand-in needs no codec library; VLOX_SDK_DIR chooses another library when
// the process starts, and a folder without one gives an error naming it. A
// prebuilt module that does not load, or VLOX_BUILD_FROM_SOURCE, builds from
// source instead, the module and the stand-in and nothing else.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const fixture = path.join(__dirname, 'fixtures', 'package-app');
const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
const { quickStart, checkQuickStartRun } = require('./quick-start');

// npm itself, run by this node (the app's PATH may not hold it): the one
// running this (npm test), else the one on PATH.
function findNpm() {
  if (process.env.npm_execpath && /npm-cli\.js$/.test(process.env.npm_execpath))
    return process.env.npm_execpath;
  const onPath = spawnSync('sh', ['-c', 'command -v npm'], { encoding: 'utf8' }).stdout.trim();
  return onPath ? fs.realpathSync(onPath) : '';
}
const npmCli = [process.execPath, findNpm()];
const hasNpm =
  npmCli[1] !== '' && spawnSync(npmCli[0], [...npmCli.slice(1), '--version']).status === 0;

const skip = process.env.VLOX_UNDER_ASAN
  ? 'the plain run does this (it builds without a sanitizer)'
  : !hasNpm
    ? 'npm is not on PATH'
    : process.platform !== 'linux' || process.arch !== 'x64'
      ? 'the prebuilt binaries are for linux-x64'
      : false;

// What the prebuilt files may need at run time: the C and C++ runtime libraries.
const runtime = [
  'libc.so.6',
  'libm.so.6',
  'libstdc++.so.6',
  'libgcc_s.so.1',
  'ld-linux-x86-64.so.2',
  'linux-vdso.so.1',
];

// A user's environment: an empty HOME, no npm settings of this machine or of a
// calling npm (npm test passes its configuration down in npm_* variables).
function userEnv(home, extra = {}) {
  const env = Object.fromEntries(
    Object.entries(process.env).filter(([k]) => !/^npm_/i.test(k) && !/^VLOX_/.test(k)),
  );
  return { ...env, HOME: home, ...extra };
}

function spawnNpm(args, cwd, env) {
  const [cmd, ...pre] = npmCli;
  const r = spawnSync(cmd, [...pre, ...args, '--no-update-notifier'], {
    cwd,
    env,
    encoding: 'utf8',
    timeout: 900000,
  });
  return { ...r, all: r.stdout + r.stderr };
}

function npm(args, cwd, env) {
  const r = spawnNpm(args, cwd, env);
  assert.equal(
    r.status,
    0,
    `npm ${args.join(' ')} failed (${r.signal || r.status}):\n${r.stdout}\n${r.stderr}`,
  );
  return r;
}

function node(args, cwd, env) {
  return spawnSync(process.execPath, args, { cwd, env, encoding: 'utf8', timeout: 120000 });
}

function play(app, file, env) {
  const r = node([file], app, env);
  assert.equal(r.status, 0, `${file}: ${r.stderr}`);
  return JSON.parse(r.stdout.trim().split('\n').at(-1));
}

// A folder for PATH holding only node and a shell (npm runs scripts with sh).
function barePath(dir) {
  fs.mkdirSync(dir);
  fs.symlinkSync(process.execPath, path.join(dir, 'node'));
  fs.symlinkSync('/bin/sh', path.join(dir, 'sh'));
  return dir;
}

// The libraries `file` loads, by the names ldd gives them.
function ldd(file) {
  const r = spawnSync('ldd', [file], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout
    .split('\n')
    .map((l) => l.trim().split(/\s+/)[0])
    .filter(Boolean)
    .map((name) => path.basename(name))
    .sort();
}

test(
  'the packed package installs its prebuilt binaries without a compiler and plays a stream',
  { skip },
  (t) => {
    const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-package-'));
    const home = path.join(tmp, 'home');
    const app = path.join(tmp, 'app');
    fs.mkdirSync(home);
    fs.cpSync(fixture, app, { recursive: true });
    const env = userEnv(home);

    const packed = npm(['pack', '--pack-destination', tmp], root, env);
    const tarball = path.join(tmp, packed.stdout.trim().split('\n').at(-1).trim());
    assert.ok(fs.existsSync(tarball), packed.all);
    t.diagnostic(
      packed.all
        .split('\n')
        .filter((l) => l.startsWith('vlox: prebuilt'))
        .join('\n'),
    );
    assert.ok(
      !fs.existsSync(path.join(root, 'prebuilds')),
      'packing leaves no prebuilds/ in the clone',
    );

    const bin = barePath(path.join(tmp, 'bin'));
    const bare = { ...env, PATH: bin };
    for (const tool of ['cc', 'gcc', 'c++', 'cmake', 'pkg-config', 'make']) {
      assert.notEqual(
        spawnSync('sh', ['-c', `command -v ${tool}`], { env: bare }).status,
        0,
        `${tool} is not on the bare PATH`,
      );
    }
    const started = process.hrtime.bigint();
    const installed = npm(
      ['install', '--foreground-scripts', '--no-audit', '--no-fund', tarball],
      app,
      bare,
    ).all;
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    t.diagnostic(`installed in ${seconds.toFixed(1)} s without a compiler`);
    const pkg = path.join(app, 'node_modules', 'vlox');
    const prebuilt = path.join(pkg, 'prebuilds', 'linux-x64');
    assert.match(
      installed,
      new RegExp(`^vlox: using the prebuilt ${prebuilt.replace(/[.]/g, '\\.')}/vlox\\.node `, 'm'),
    );
    assert.ok(!fs.existsSync(path.join(pkg, 'build')), 'nothing is built');
    assert.deepEqual(fs.readdirSync(prebuilt).sort(), ['libvloxdk.so.0', 'vlox.node']);
    assert.ok(fs.existsSync(path.join(pkg, 'LICENSE')));
    assert.ok(!fs.existsSync(path.join(pkg, 'test')) && !fs.existsSync(path.join(pkg, 'bench')));

    // Only the C and C++ runtime libraries: no codec or image library.
    for (const file of ['libvloxdk.so.0', 'vlox.node']) {
      const libs = ldd(path.join(prebuilt, file));
      assert.deepEqual(
        libs.filter((l) => !runtime.includes(l)),
        [],
        `${file} loads ${libs.join(', ')}`,
      );
    }

    const cjs = play(app, 'play.cjs', bare);
    assert.deepEqual([cjs.joinConfirm, cjs.leave], [[0], [6]]);
    assert.ok(cjs.audio > 0, JSON.stringify(cjs));
    assert.deepEqual(cjs.library, [path.join(prebuilt, 'libvloxdk.so.0')]);
    const esm = play(app, 'play.mjs', bare);
    assert.ok(esm.audio > 0 && esm.ended, JSON.stringify(esm));
    fs.writeFileSync(path.join(app, 'quick-start.js'), quickStart());
    checkQuickStartRun(node(['quick-start.js'], app, bare));
    if (fs.existsSync(tsc)) {
      const r = node(
        [
          tsc,
          '-p',
          app,
          '--pretty',
          'false',
          '--typeRoots',
          path.join(root, 'node_modules', '@types'),
        ],
        app,
        bare,
      );
      assert.equal(r.status, 0, `tsc against the installed declarations:\n${r.stdout}${r.stderr}`);
    } else {
      t.diagnostic('typescript is not installed: the TypeScript check is left out');
    }

    // A "real" library: a copy of the stand-in in a folder of its own, chosen
    // when the process starts; then a folder without the library.
    const sdk = path.join(tmp, 'sdk');
    fs.mkdirSync(sdk);
    fs.copyFileSync(path.join(prebuilt, 'libvloxdk.so.0'), path.join(sdk, 'libvloxdk.so.0'));
    const real = play(app, 'play.cjs', { ...bare, VLOX_SDK_DIR: sdk });
    assert.deepEqual([real.leave, real.library], [[6], [path.join(sdk, 'libvloxdk.so.0')]]);
    fs.rmSync(path.join(sdk, 'libvloxdk.so.0'));
    const lost = node(['play.cjs'], app, { ...bare, VLOX_SDK_DIR: sdk });
    assert.notEqual(lost.status, 0);
    assert.match(
      lost.stderr,
      new RegExp(
        `Error: vlox: cannot load ${sdk}/libvloxdk\\.so\\.0 \\(VLOX_SDK_DIR=${sdk}\\): ` +
          `${sdk}/libvloxdk\\.so\\.0: cannot open shared object file: No such file or directory\\. ` +
          "Set VLOX_SDK_DIR to the folder that holds the streaming library's libvloxdk\\.so\\.0, or unset it",
      ),
    );

    // Asked to build from source, it does (and, with no CMake and no apt-get on
    // this PATH, says what to install).
    const forced = spawnNpm(['rebuild', '--foreground-scripts', 'vlox'], app, {
      ...bare,
      VLOX_BUILD_FROM_SOURCE: '1',
    });
    assert.notEqual(forced.status, 0, forced.all);
    assert.match(forced.all, /^vlox: building from source: VLOX_BUILD_FROM_SOURCE is set$/m);
    assert.match(forced.all, /^vlox needs CMake 3\.16 or later \(cmake\), /m);

    // A prebuilt module that does not load here: the install builds from source.
    fs.writeFileSync(path.join(prebuilt, 'vlox.node'), 'not a module\n');
    const rebuilt = npm(['rebuild', '--foreground-scripts', 'vlox'], app, env).all;
    assert.match(
      rebuilt,
      /^vlox: building from source: the prebuilt binary does not load here \(.*\)$/m,
    );
    assert.match(rebuilt, /^vlox: built .*vlox\.node and the stand-in .*libvloxdk\.so\.0;/m);
    const release = path.join(pkg, 'build', 'Release');
    assert.deepEqual(
      fs.readdirSync(release).filter((f) => f.endsWith('.node')),
      ['vlox.node'],
      'no test or benchmark addon is built',
    );
    assert.ok(!fs.existsSync(path.join(pkg, 'build', 'bin')), 'no test program is built');
    const source = play(app, 'play.cjs', bare);
    assert.deepEqual(
      [source.leave, source.library],
      [[6], [fs.realpathSync(path.join(release, 'libvloxdk.so.0'))]],
    );
    fs.rmSync(tmp, { recursive: true, force: true });
  },
);
