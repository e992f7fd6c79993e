#!/usr/bin/env node
// Builds the module (and the stand-in library, and in a clone the tests) with
// CMake into build/, offline: the Node-API headers come from the
// node-api-headers package. The setup step (scripts/setup.js) first installs
// the prerequisites of what is built that are missing; in an installed package
// (no test/) it only names them. The streaming library
// is not linked: the module loads it when it is loaded (VLOX_SDK_DIR's, else
// the stand-in built here next to it). VLOX_BUILD_TESTS=OFF leaves the tests
// and benchmarks out. The last line names what was built.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { onPath } = require('./prerequisites');
const { setup } = require('./setup');

const root = path.join(__dirname, '..');
const build = path.join(root, 'build');
const jobs = String(
  Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length),
);

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.status !== 0) process.exit(r.status === null ? 1 : r.status);
}

const clone = fs.existsSync(path.join(root, 'test', 'CMakeLists.txt'));
const tests = !/^(off|0|false|no)$/i.test(process.env.VLOX_BUILD_TESTS || '') && clone;

// Sets up the prerequisites and configures build/, with the compile commands
// that clang-tidy reads (build/compile_commands.json), without building.
function configure() {
  setup(['always', 'standin', ...(tests ? ['tests'] : [])], { install: clone });
  const args = [
    '-S',
    root,
    '-B',
    build,
    '-DCMAKE_BUILD_TYPE=Release',
    `-DNODE_EXECUTABLE=${process.execPath}`,
  ];
  // The generator of an existing build stays; a new one uses Ninja when there is one.
  if (!fs.existsSync(path.join(build, 'CMakeCache.txt')) && onPath('ninja'))
    args.push('-G', 'Ninja');
  if (process.env.VLOX_WERROR) args.push('-DVLOX_WERROR=ON');
  if (process.env.VLOX_BUILD_TESTS) args.push(`-DVLOX_BUILD_TESTS=${process.env.VLOX_BUILD_TESTS}`);
  run('cmake', args);
}

function main() {
  configure();
  run('cmake', ['--build', build, '--parallel', jobs]);
  const release = path.join(build, 'Release');
  console.log(
    `vlox: built ${path.join(release, 'vlox.node')} and the stand-in ${path.join(release, 'libvloxdk.so.0')}; ` +
      'the module loads the library in VLOX_SDK_DIR when that is set, else the stand-in',
  );
}

if (require.main === module) main();

module.exports = { configure, build };
