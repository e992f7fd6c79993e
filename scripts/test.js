#!/usr/bin/env node
// The whole test run: the lint step (scripts/lint.js), the release build's
// C++ tests (CTest) and script tests (node --test), then the core tests under
// ThreadSanitizer, and the C++ and script tests again under AddressSanitizer.
// VLOX_TEST_QUICK=1 skips the sanitizer builds. The setup step first installs
// what the tests need and the build does not (scripts/setup.js; the build
// script sets up the rest).
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const jobs = String(
  Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length),
);
const failures = [];
const counts = { passed: 0, failed: 0, skipped: 0 };

// Adds up what CTest and node --test report at their end.
function count(output) {
  const ctest = /(\d+)% tests passed, (\d+) tests failed out of (\d+)/.exec(output);
  if (ctest) {
    counts.failed += Number(ctest[2]);
    counts.passed += Number(ctest[3]) - Number(ctest[2]);
  }
  for (const [key, name] of [
    ['passed', 'pass'],
    ['failed', 'fail'],
    ['skipped', 'skipped'],
  ]) {
    const m = new RegExp(`^# ${name} (\\d+)$`, 'm').exec(output);
    if (m) counts[key] += Number(m[1]);
  }
}

function run(title, cmd, args, options = {}) {
  console.log(`\n== ${title}`);
  const r = spawnSync(cmd, args, {
    cwd: root,
    stdio: ['inherit', 'pipe', 'inherit'],
    maxBuffer: 1 << 30,
    ...options,
  });
  const output = r.stdout ? r.stdout.toString() : '';
  process.stdout.write(output);
  count(output);
  const ok = r.status === 0;
  if (!ok) failures.push(`${title} (exit ${r.status}${r.signal ? ', ' + r.signal : ''})`);
  return ok;
}

function jsTests(buildDir, extraEnv = {}) {
  const files = fs
    .readdirSync(path.join(root, 'test', 'js'))
    .filter((f) => f.endsWith('.test.js'))
    .map((f) => path.join('test', 'js', f));
  return [
    ['--test', '--test-concurrency=' + jobs, ...files],
    { env: { ...process.env, VLOX_BUILD_DIR: buildDir, ...extraEnv } },
  ];
}

function sanitizerBuild(name, kind) {
  const dir = path.join(root, name);
  return (
    run(`configure ${name}`, 'cmake', [
      '-S',
      '.',
      '-B',
      dir,
      `-DVLOX_SANITIZE=${kind}`,
      '-DCMAKE_BUILD_TYPE=RelWithDebInfo',
    ]) && run(`build ${name}`, 'cmake', ['--build', dir, '-j', jobs])
  );
}

function libasan() {
  const r = spawnSync('gcc', ['-print-file-name=libasan.so'], { encoding: 'utf8' });
  return r.stdout.trim();
}

require('./setup').setup(['testing']);

run('lint', process.execPath, [path.join(__dirname, 'lint.js')]);

if (run('build', process.execPath, [path.join(__dirname, 'build.js')])) {
  run('C++ tests', 'ctest', ['--test-dir', 'build', '--output-on-failure', '-j', jobs]);
  const [args, options] = jsTests(path.join(root, 'build', 'Release'));
  run('script tests', process.execPath, args, options);
}

if (!process.env.VLOX_TEST_QUICK) {
  if (sanitizerBuild('build-tsan', 'thread')) {
    run(
      'C++ tests under ThreadSanitizer',
      'ctest',
      ['--test-dir', 'build-tsan', '--output-on-failure', '-j', jobs],
      { env: { ...process.env, TSAN_OPTIONS: 'halt_on_error=1 second_deadlock_stack=1' } },
    );
  }
  if (sanitizerBuild('build-asan', 'address')) {
    const asanEnv = {
      ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=1',
      UBSAN_OPTIONS: 'halt_on_error=1:print_stacktrace=1',
    };
    run(
      'C++ tests under AddressSanitizer',
      'ctest',
      ['--test-dir', 'build-asan', '--output-on-failure', '-j', jobs],
      { env: { ...process.env, ...asanEnv, ASAN_OPTIONS: 'detect_leaks=1:abort_on_error=1' } },
    );
    const [args, options] = jsTests(path.join(root, 'build-asan', 'Release'), {
      ...asanEnv,
      LD_PRELOAD: libasan(),
      VLOX_UNDER_ASAN: '1',
    });
    run('script tests under AddressSanitizer', process.execPath, args, options);
  }
}

// Leak check: one scenario at N and 2N cycles under LeakSanitizer with the
// AddressSanitizer build; the bytes lost must not grow with N (scripts/leaks.js).
if (
  !process.env.VLOX_TEST_QUICK &&
  fs.existsSync(path.join(root, 'build-asan', 'Release', 'vlox.node'))
) {
  run('leak check under LeakSanitizer', process.execPath, [path.join(__dirname, 'leaks.js')]);
}

const summary = `${counts.passed} passed, ${counts.failed} failed, ${counts.skipped} skipped`;
if (failures.length) {
  console.log(`\n${failures.length} step(s) failed:\n  ${failures.join('\n  ')}`);
  console.log(`\ntests: ${summary}`);
  process.exit(1);
}
console.log(`\nall test steps passed\ntests: ${summary}`);
