#!/usr/bin/env node
// npm's prepack step: builds the module and the stand-in for this platform in
// build-prebuild/ (Release, no tests) and puts them into
// prebuilds/<platform>-<arch>/, which the package ships and its install step
// uses. Stops when either file needs a shared library beyond the C and C++
// runtime libraries: the stand-in's codec and image libraries must be linked
// statically. Prints the oldest glibc and libstdc++ they run with.
// `--remove` (npm's postpack step) removes prebuilds/ again.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { onPath } = require('./prerequisites');
const { setup } = require('./setup');

const root = path.join(__dirname, '..');
const build = path.join(root, 'build-prebuild');
const prebuilds = path.join(root, 'prebuilds');
const out = path.join(prebuilds, `${process.platform}-${process.arch}`);
const jobs = String(
  Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length),
);
const runtime = new Set([
  'libc.so.6',
  'libm.so.6',
  'libstdc++.so.6',
  'libgcc_s.so.1',
  'ld-linux-x86-64.so.2',
]);

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: ['inherit', process.stderr, 'inherit'] });
  if (r.status !== 0) process.exit(r.status === null ? 1 : r.status);
}

function output(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr || r.error}`);
  return r.stdout;
}

const needed = (file) =>
  [...output('readelf', ['-d', file]).matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map(
    (m) => m[1],
  );

// The highest version of `prefix` (GLIBC, GLIBCXX) among the symbols of `files`.
function newest(files, prefix) {
  const versions = files.flatMap((f) =>
    [...output('objdump', ['-T', f]).matchAll(new RegExp(`\\b${prefix}_([0-9.]+)\\b`, 'g'))].map(
      (m) => m[1],
    ),
  );
  const key = (v) => v.split('.').map(Number);
  return versions
    .sort((a, b) => {
      const [x, y] = [key(a), key(b)];
      for (let i = 0; i < Math.max(x.length, y.length); i++)
        if ((x[i] || 0) !== (y[i] || 0)) return (x[i] || 0) - (y[i] || 0);
      return 0;
    })
    .at(-1);
}

if (process.argv.includes('--remove')) {
  fs.rmSync(prebuilds, { recursive: true, force: true });
  process.exit(0);
}

setup(['always', 'standin']);
const configure = [
  '-S',
  root,
  '-B',
  build,
  '-DCMAKE_BUILD_TYPE=Release',
  '-DVLOX_BUILD_TESTS=OFF',
  `-DNODE_EXECUTABLE=${process.execPath}`,
];
if (!fs.existsSync(path.join(build, 'CMakeCache.txt')) && onPath('ninja'))
  configure.push('-G', 'Ninja');
run('cmake', configure);
run('cmake', ['--build', build, '--parallel', jobs]);

const files = ['vlox.node', 'libvloxdk.so.0'].map((f) =>
  fs.realpathSync(path.join(build, 'Release', f)),
);
for (const file of files) {
  const extra = needed(file).filter((lib) => !runtime.has(lib));
  if (extra.length) {
    console.error(
      `vlox: the prebuilt ${path.basename(file)} would need ${extra.join(', ')} at run time; ` +
        'the static archives of the codec and image libraries are missing (cmake/prerequisites.txt)',
    );
    process.exit(1);
  }
}
fs.rmSync(prebuilds, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });
for (const [file, name] of files.map((f, i) => [f, ['vlox.node', 'libvloxdk.so.0'][i]])) {
  const to = path.join(out, name);
  fs.copyFileSync(file, to);
  if (onPath('strip')) run('strip', ['--strip-unneeded', to]);
}
const shipped = ['vlox.node', 'libvloxdk.so.0'].map((f) => path.join(out, f));
console.error(
  `vlox: prebuilt ${path.relative(root, out)}: vlox.node and the stand-in libvloxdk.so.0, ` +
    `for glibc ${newest(shipped, 'GLIBC')} or later and libstdc++ GLIBCXX_${newest(shipped, 'GLIBCXX')} or later`,
);
