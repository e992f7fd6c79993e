'use strict';
// The packed package as a user meets it: `npm pack`, then an install into a new
// app with an empty HOME (the npm registry is the only thing reached; the build
// is offline), which builds the module and the stand-in and nothing else. The
// app loads it from CommonJS, ESM and TypeScript and plays a simulated stream.
// VLOX_SDK_DIR chooses another library when the process starts, and a folder
// without one gives an error naming it.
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

// npm itself: the one running this (npm test), else the one on PATH.
const npmCli = process.env.npm_execpath && /npm-cli\.js$/.test(process.env.npm_execpath)
  ? [process.execPath, process.env.npm_execpath] : ['npm'];
const hasNpm = spawnSync(npmCli[0], [...npmCli.slice(1), '--version']).status === 0;

const skip = process.env.VLOX_UNDER_ASAN ? 'the plain run does this (it builds without a sanitizer)'
  : !hasNpm ? 'npm is not on PATH' : false;

// A user's environment: an empty HOME, no npm settings of this machine or of a
// calling npm (npm test passes its configuration down in npm_* variables).
function userEnv(home, extra = {}) {
  const env = Object.fromEntries(Object.entries(process.env)
    .filter(([k]) => !/^npm_/i.test(k) && !/^VLOX_/.test(k)));
  return { ...env, HOME: home, ...extra };
}

function npm(args, cwd, env) {
  const [cmd, ...pre] = npmCli;
  const r = spawnSync(cmd, [...pre, ...args, '--no-update-notifier'], { cwd, env, encoding: 'utf8', timeout: 900000 });
  assert.equal(r.status, 0, `npm ${args.join(' ')} failed (${r.signal || r.status}):\n${r.stdout}\n${r.stderr}`);
  return { stdout: r.stdout, all: r.stdout + r.stderr };
}

function node(args, cwd, env) {
  return spawnSync(process.execPath, args, { cwd, env, encoding: 'utf8', timeout: 120000 });
}

function play(app, file, env) {
  const r = node([file], app, env);
  assert.equal(r.status, 0, `${file}: ${r.stderr}`);
  return JSON.parse(r.stdout.trim().split('\n').at(-1));
}

test('the packed package installs, builds only the module and the stand-in, and plays a stream', { skip }, (t) => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-package-'));
  const home = path.join(tmp, 'home');
  const app = path.join(tmp, 'app');
  fs.mkdirSync(home);
  fs.cpSync(fixture, app, { recursive: true });
  const env = userEnv(home);

  const packed = npm(['pack', '--pack-destination', tmp], root, env).stdout;
  const tarball = path.join(tmp, packed.trim().split('\n').at(-1).trim());
  assert.ok(fs.existsSync(tarball), packed);

  const installed = npm(['install', '--foreground-scripts', '--no-audit', '--no-fund', tarball], app, env).all;
  t.diagnostic(installed.split('\n').filter((l) => l.startsWith('vlox: ')).join('\n'));
  assert.match(installed, /^vlox: built .*vlox\.node and the stand-in .*libvloxdk\.so\.0;/m);
  const pkg = path.join(app, 'node_modules', 'vlox');
  const release = path.join(pkg, 'build', 'Release');
  assert.ok(fs.existsSync(path.join(pkg, 'LICENSE')));
  assert.ok(!fs.existsSync(path.join(pkg, 'test')) && !fs.existsSync(path.join(pkg, 'bench')));
  assert.deepEqual(fs.readdirSync(release).filter((f) => f.endsWith('.node')), ['vlox.node'],
    'no test or benchmark addon is built');
  assert.ok(!fs.existsSync(path.join(pkg, 'build', 'bin')), 'no test program is built');

  const cjs = play(app, 'play.cjs', env);
  assert.deepEqual(cjs.joinConfirm, [0]);
  assert.ok(cjs.audio > 0, JSON.stringify(cjs));
  assert.deepEqual(cjs.leave, [6]);
  const esm = play(app, 'play.mjs', env);
  assert.ok(esm.audio > 0 && esm.ended, JSON.stringify(esm));
  fs.writeFileSync(path.join(app, 'quick-start.js'), quickStart());
  checkQuickStartRun(node(['quick-start.js'], app, env));

  if (fs.existsSync(tsc)) {
    const r = node([tsc, '-p', app, '--pretty', 'false', '--typeRoots', path.join(root, 'node_modules', '@types')], app, env);
    assert.equal(r.status, 0, `tsc against the installed declarations:\n${r.stdout}${r.stderr}`);
  } else {
    t.diagnostic('typescript is not installed: the TypeScript check is left out');
  }

  // A "real" library: a copy of the stand-in in a folder of its own, chosen
  // when the process starts; then a folder without the library.
  const standin = fs.realpathSync(path.join(release, 'libvloxdk.so.0'));
  assert.deepEqual(cjs.library, [standin]);
  const sdk = path.join(tmp, 'sdk');
  fs.mkdirSync(sdk);
  fs.copyFileSync(standin, path.join(sdk, 'libvloxdk.so.0'));
  const real = play(app, 'play.cjs', { ...env, VLOX_SDK_DIR: sdk });
  assert.deepEqual([real.leave, real.library], [[6], [path.join(sdk, 'libvloxdk.so.0')]]);
  fs.rmSync(path.join(sdk, 'libvloxdk.so.0'));
  const lost = node(['play.cjs'], app, { ...env, VLOX_SDK_DIR: sdk });
  assert.notEqual(lost.status, 0);
  assert.match(lost.stderr, new RegExp(`vlox: cannot load ${sdk}/libvloxdk\\.so\\.0 \\(VLOX_SDK_DIR=${sdk}\\): .*` +
    'cannot open shared object file: No such file or directory\\. Set VLOX_SDK_DIR to the folder that holds'));
  fs.rmSync(tmp, { recursive: true, force: true });
});
