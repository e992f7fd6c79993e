'use strict';
// npm's install step in an installed package (scripts/install.js): it uses the
// prebuilt binaries when they load, and builds from source when asked, by
// VLOX_BUILD_FROM_SOURCE or by npm's --build-from-source for every package or
// for vlox by name; asking it for another package leaves vlox's prebuilt alone.
// Choosing the prebuilt binaries removes an earlier build, which would load first.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const root = path.join(__dirname, '..', '..');
const buildDir = process.env.VLOX_BUILD_DIR || path.join(root, 'build', 'Release');
const skip = process.env.VLOX_UNDER_ASAN
  ? 'the plain run does this (a prebuilt module has no sanitizer)'
  : false;

// The package as npm unpacks it (no test/), with this build as its prebuilt
// binaries; a PATH holding node only, so that a build from source stops at once.
function installedPackage() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-install-'));
  const pkg = path.join(dir, 'node_modules', 'vlox');
  for (const part of ['scripts', 'cmake'])
    fs.cpSync(path.join(root, part), path.join(pkg, part), { recursive: true });
  const prebuilt = path.join(pkg, 'prebuilds', `${process.platform}-${process.arch}`);
  fs.mkdirSync(prebuilt, { recursive: true });
  for (const file of ['vlox.node', 'libvloxdk.so.0']) {
    fs.copyFileSync(fs.realpathSync(path.join(buildDir, file)), path.join(prebuilt, file));
  }
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  fs.symlinkSync(process.execPath, path.join(bin, 'node'));
  return { dir, pkg, bin };
}

test(
  'the install step uses the prebuilt binaries unless vlox is asked to build from source',
  { skip },
  () => {
    const { dir, pkg, bin } = installedPackage();
    const cases = [
      // environment, whether it builds from source
      [{}, false],
      [{ VLOX_SDK_DIR: '/nonexistent' }, false],
      [{ VLOX_BUILD_FROM_SOURCE: '1' }, 'VLOX_BUILD_FROM_SOURCE is set'],
      [{ VLOX_BUILD_FROM_SOURCE: '0' }, false],
      [{ npm_config_build_from_source: 'true' }, 'npm was asked to --build-from-source'],
      [{ npm_config_build_from_source: 'vlox' }, 'npm was asked to --build-from-source'],
      [{ npm_config_build_from_source: 'sqlite3,vlox' }, 'npm was asked to --build-from-source'],
      [{ npm_config_build_from_source: 'sqlite3' }, false],
      [{ npm_config_build_from_source: 'vlox-extra' }, false],
      [{ npm_config_build_from_source: 'false' }, false],
    ];
    for (const [env, build] of cases) {
      const r = spawnSync(process.execPath, [path.join(pkg, 'scripts', 'install.js')], {
        encoding: 'utf8',
        env: { PATH: bin, HOME: dir, ...env },
      });
      const first = r.stdout.split('\n')[0];
      if (build) {
        assert.equal(first, `vlox: building from source: ${build}`, JSON.stringify(env));
        assert.equal(r.status, 1, 'no CMake on this PATH: the build stops');
      } else {
        assert.match(
          first,
          /^vlox: using the prebuilt /,
          `${JSON.stringify(env)}: ${r.stdout}${r.stderr}`,
        );
        assert.equal(r.status, 0, r.stderr);
      }
    }
    // An earlier build from source goes when the prebuilt binaries are chosen
    // again (npm rebuild vlox): the module loaded is then the prebuilt one.
    const built = path.join(pkg, 'build', 'Release');
    fs.mkdirSync(built, { recursive: true });
    fs.copyFileSync(
      path.join(pkg, 'prebuilds', `${process.platform}-${process.arch}`, 'vlox.node'),
      path.join(built, 'vlox.node'),
    );
    const again = spawnSync(process.execPath, [path.join(pkg, 'scripts', 'install.js')], {
      encoding: 'utf8',
      env: { PATH: bin, HOME: dir },
    });
    assert.match(again.stdout, /^vlox: using the prebuilt /, again.stderr);
    assert.ok(!fs.existsSync(path.join(pkg, 'build')), 'the earlier build is removed');
    fs.rmSync(dir, { recursive: true, force: true });
  },
);
