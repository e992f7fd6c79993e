'use strict';
// The build's one message for missing prerequisites (cmake/prerequisites.txt):
// it names every missing one and the Debian packages to install, and a build
// without the image libraries of the simulated stream stops there. The build
// script runs the setup step before CMake.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const skip = process.env.VLOX_UNDER_ASAN ? 'the plain run does this' : false;

function configure(args, env = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-configure-'));
  const r = spawnSync(
    'cmake',
    ['-S', root, '-B', dir, `-DNODE_EXECUTABLE=${process.execPath}`, ...args],
    { encoding: 'utf8', env: { ...process.env, ...env }, timeout: 120000 },
  );
  fs.rmSync(dir, { recursive: true, force: true });
  return r;
}

function installLines(text) {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l.startsWith('sudo apt-get install'));
}

test('missing prerequisites give one message naming the packages to install', { skip }, () => {
  const cases = [
    [
      'the image libraries',
      ['-DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON', '-DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON'],
      {},
      /missing the JPEG video frames of the simulated stream \(JPEG\), the PNG desktop-share frames of the simulated stream \(PNG\)\./,
      'sudo apt-get install libjpeg-dev libpng-dev',
    ],
    [
      'libpng',
      ['-DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON'],
      {},
      /missing the PNG .* \(PNG\)\./,
      'sudo apt-get install libpng-dev',
    ],
    [
      'the compilers',
      [],
      { CC: '/nonexistent/gcc', CXX: '/nonexistent/g++' },
      /missing a C compiler \(C\), a C\+\+17 compiler \(CXX\)/,
      /^sudo apt-get install gcc g\+\+( |$)/,
    ],
  ];
  for (const [name, args, env, what, install] of cases) {
    const r = configure(args, env);
    assert.notEqual(r.status, 0, name);
    const output = r.stdout + r.stderr;
    assert.equal(
      output.split('vlox cannot be built').length - 1,
      1,
      `${name}: one message\n${output}`,
    );
    assert.match(output.replace(/\s+/g, ' '), what, name);
    const lines = installLines(output);
    assert.equal(lines.length, 1, `${name}\n${output}`);
    if (typeof install === 'string') assert.equal(lines[0], install, name);
    else assert.match(lines[0], install, name);
  }
});

test(
  'the build script runs the setup step first: without CMake or apt-get it names what to install',
  { skip },
  () => {
    const empty = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-path-'));
    const r = spawnSync(process.execPath, [path.join(root, 'scripts', 'build.js')], {
      encoding: 'utf8',
      env: { ...process.env, PATH: empty },
    });
    fs.rmSync(empty, { recursive: true, force: true });
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    assert.match(
      r.stderr,
      /^vlox needs CMake 3\.16 or later \(cmake\), a C compiler \(C\), a C\+\+17 compiler \(CXX\), the Opus audio of the simulated stream \(opus\), .*\.\nThis system has no apt-get: install them with its package manager \(on Debian: cmake gcc g\+\+ pkg-config libopus-dev .*\), then run this again\.\n$/,
    );
  },
);

// Commands and keywords of CMake versions after the oldest the build names:
// an older CMake takes them for arguments of another meaning, or stops.
const laterCMake = [
  [/\bNO_CACHE\b/, '3.21', 'NO_CACHE of find_*'],
  [/\bCOMMAND_ERROR_IS_FATAL\b/, '3.19', 'COMMAND_ERROR_IS_FATAL of execute_process'],
  [
    /\bfind_(program|library|path|file)\([^)]*\bREQUIRED\b/,
    '3.18',
    'REQUIRED of find_program and the like',
  ],
  [/\bcmake_path\(/, '3.20', 'cmake_path'],
  [
    /\bfile\(\s*(REAL_PATH|CONFIGURE|ARCHIVE_)/,
    '3.18',
    'file(REAL_PATH), file(CONFIGURE), file(ARCHIVE_*)',
  ],
  [/\bstring\(\s*JSON\b/, '3.19', 'string(JSON)'],
  [/\$<LINK_(LIBRARY|GROUP):/, '3.24', '$<LINK_LIBRARY>, $<LINK_GROUP>'],
  [/\bZIP_LISTS\b/, '3.17', 'foreach(IN ZIP_LISTS)'],
  [/\bcmake_language\(/, '3.18', 'cmake_language'],
  [/\bCMAKE_CURRENT_FUNCTION/, '3.17', 'CMAKE_CURRENT_FUNCTION*'],
];

test('the build of an installed package keeps to the oldest CMake it names', () => {
  const top = fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8');
  const minimum = /cmake_minimum_required\(VERSION (\d+\.\d+)/.exec(top)[1];
  assert.match(
    fs.readFileSync(path.join(root, 'cmake', 'prerequisites.txt'), 'utf8'),
    new RegExp(`CMake ${minimum} or later`),
  );
  assert.match(
    fs.readFileSync(path.join(root, 'README.md'), 'utf8'),
    new RegExp(`CMake ${minimum}\\+`),
  );
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(path.join(root, dir), { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (entry.name === 'CMakeLists.txt' || entry.name.endsWith('.cmake')) files.push(file);
    }
  };
  ['cmake', 'core', 'binding', 'standin'].forEach(walk);
  const older = (a, b) =>
    a
      .split('.')
      .map(Number)
      .reduce((d, x, i) => d || x - Number(b.split('.')[i]), 0) < 0;
  const found = [];
  for (const file of ['CMakeLists.txt', ...files]) {
    const text = fs
      .readFileSync(path.join(root, file), 'utf8')
      .split('\n')
      .map((l) => l.replace(/#.*$/, ''))
      .join('\n');
    for (const [pattern, since, what] of laterCMake) {
      if (older(minimum, since) && pattern.test(text))
        found.push(`${file}: ${what} (CMake ${since})`);
    }
  }
  assert.deepEqual(found, [], `CMake ${minimum} is the oldest named`);
});
