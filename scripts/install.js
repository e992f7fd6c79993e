#!/usr/bin/env node
// npm's install step. An installed package uses its prebuilt binaries
// (prebuilds/<platform>-<arch>/) when they load on this machine; it builds
// from source (scripts/build.js, with its setup step) when none fits, when
// they do not load, or when asked: VLOX_BUILD_FROM_SOURCE=1, or npm's
// --build-from-source (for every package, or =vlox among a comma-separated
// list of names). Choosing the prebuilt binaries removes an earlier build of
// the package (build/), which the package entry would load first. A clone
// always builds from source, its tests too.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const target = `${process.platform}-${process.arch}`;
const prebuilt = path.join(root, 'prebuilds', target, 'vlox.node');

const truthy = (value) => value !== undefined && !/^(|0|false|no|off)$/i.test(value);

// npm's --build-from-source: true for every package, or the names of those it
// is for (--build-from-source=vlox,other); another package's name is not vlox's.
function npmAsks(value) {
  if (!truthy(value)) return false;
  return (
    /^(1|true|yes|on)$/i.test(value) ||
    value
      .split(',')
      .map((name) => name.trim())
      .includes('vlox')
  );
}

function glibc() {
  const header = process.report && process.report.getReport().header;
  return header && header.glibcVersionRuntime;
}

// Whether the prebuilt module loads here, with the stand-in next to it.
function loads(file) {
  const env = { ...process.env };
  delete env.VLOX_SDK_DIR;
  const r = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(file)})`], {
    env,
    encoding: 'utf8',
  });
  return r.status === 0
    ? ''
    : r.stderr
        .trim()
        .split('\n')
        .find((l) => /Error|vlox:/.test(l)) || `exit ${r.status}`;
}

function whyBuild() {
  if (fs.existsSync(path.join(root, 'test', 'CMakeLists.txt'))) return '';
  if (truthy(process.env.VLOX_BUILD_FROM_SOURCE)) return 'VLOX_BUILD_FROM_SOURCE is set';
  if (npmAsks(process.env.npm_config_build_from_source))
    return 'npm was asked to --build-from-source';
  if (!fs.existsSync(prebuilt)) return `no prebuilt binary for ${target}`;
  if (!glibc()) return 'the prebuilt binaries need glibc';
  const failure = loads(prebuilt);
  return failure ? `the prebuilt binary does not load here (${failure})` : null;
}

const why = whyBuild();
if (why === null) {
  // An earlier build from source (build/) would load before the prebuilt module.
  fs.rmSync(path.join(root, 'build'), { recursive: true, force: true });
  console.log(
    `vlox: using the prebuilt ${prebuilt} and the stand-in next to it (${target}, Node-API 9)`,
  );
} else {
  if (why) console.log(`vlox: building from source: ${why}`);
  const r = spawnSync(process.execPath, [path.join(__dirname, 'build.js')], { stdio: 'inherit' });
  process.exit(r.status === null ? 1 : r.status);
}
