'use strict';
// The setup step (scripts/setup.js) against a fake Debian: dpkg-query, apt-get
// and sudo on PATH are stubs that record their calls, and dpkg's state is a
// file that the fake apt-get adds to. It installs what is missing, through sudo
// when not root, nothing when all is there, and elsewhere names what to install.
// An installed package that builds from source installs nothing: it names what
// to install.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { read } = require('../../scripts/prerequisites');

const setupScript = path.join(__dirname, '..', '..', 'scripts', 'setup.js');
const isRoot = process.getuid() === 0;
const nobody = isRoot
  ? Number(spawnSync('id', ['-u', 'nobody'], { encoding: 'utf8' }).stdout.trim())
  : NaN;

const stubs = {
  'dpkg-query': `#!/bin/sh
status=0
for p in "$@"; do
  case "$p" in -*) continue ;; esac
  if grep -qx "$p" "$FAKE_STATE"; then echo "$p install ok installed"
  else echo "dpkg-query: no packages found matching $p" >&2; status=1; fi
done
exit $status
`,
  'apt-get': `#!/bin/sh
echo "apt-get $*" >> "$FAKE_LOG"
[ "$1" = install ] || exit 0
[ -z "$FAKE_APT_FAILS" ] || exit 100
for p in "$@"; do case "$p" in install|-*) ;; *) echo "$p" >> "$FAKE_STATE" ;; esac; done
`,
  sudo: `#!/bin/sh
echo "sudo $*" >> "$FAKE_LOG"
exec "$@"
`,
};

// A machine: a folder of stubs (the fake Debian, or none of it), a folder of
// the real tools named in `tools`, and dpkg's state listing `installed`.
function machine({ debian = true, tools, installed }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-setup-'));
  fs.chmodSync(dir, 0o777);
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  if (debian)
    for (const [name, text] of Object.entries(stubs))
      fs.writeFileSync(path.join(bin, name), text, { mode: 0o755 });
  for (const tool of tools) {
    const real = spawnSync('sh', ['-c', `command -v ${tool}`], { encoding: 'utf8' }).stdout.trim();
    if (real) fs.symlinkSync(real, path.join(bin, tool));
  }
  const state = path.join(dir, 'state');
  const log = path.join(dir, 'log');
  fs.writeFileSync(state, installed.map((p) => `${p}\n`).join(''), { mode: 0o666 });
  fs.writeFileSync(log, '', { mode: 0o666 });
  fs.chmodSync(state, 0o666);
  fs.chmodSync(log, 0o666);
  return {
    bin,
    run(whens, { uid, env = {}, script = setupScript } = {}) {
      const r = spawnSync(process.execPath, [script, ...whens], {
        encoding: 'utf8',
        uid,
        gid: uid,
        env: { PATH: bin, HOME: dir, FAKE_STATE: state, FAKE_LOG: log, ...env },
      });
      const calls = fs.readFileSync(log, 'utf8').split('\n').filter(Boolean);
      fs.writeFileSync(log, '');
      return { ...r, calls };
    },
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

const allPackages = [...new Set(read().flatMap((l) => l.debian))];

// The calls of apt-get `commands` by the user running the tests: directly as
// root, else through sudo (the fake sudo records its call, then runs apt-get).
const byThisUser = (commands) =>
  commands.flatMap((c) => (isRoot ? [c] : [`sudo env DEBIAN_FRONTEND=noninteractive ${c}`, c]));
const buildTools = [
  'cmake',
  'gcc',
  'g++',
  'cc',
  'c++',
  'pkg-config',
  'env',
  'grep',
  'clang-format',
  'ffprobe',
];
const without = (list, ...names) => list.filter((n) => !names.includes(n));

test('the setup step installs nothing and says nothing when all is there', () => {
  const m = machine({ tools: buildTools, installed: allPackages });
  const r = m.run(['always', 'standin', 'tests', 'testing']);
  m.remove();
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual([r.calls, r.stdout, r.stderr], [[], '', '']);
});

test('a program found under another name, or where its variable says, is there', () => {
  const m = machine({ tools: buildTools, installed: without(allPackages, 'chromium') });
  const browser = path.join(path.dirname(m.bin), 'chrome');
  fs.writeFileSync(browser, '#!/bin/sh\n', { mode: 0o755 });
  const viaVariable = m.run(['testing'], { env: { VLOX_CHROMIUM: browser } });
  fs.symlinkSync(browser, path.join(m.bin, 'chromium-browser'));
  const otherName = m.run(['testing']);
  m.remove();
  for (const [name, r] of [
    ['VLOX_CHROMIUM', viaVariable],
    ['chromium-browser on PATH', otherName],
  ]) {
    assert.deepEqual([r.status, r.calls, r.stderr], [0, [], ''], name);
  }
});

test('the setup step installs the missing Debian packages of the parts asked for, once', () => {
  const cases = [
    // name, tools on PATH, packages dpkg lists, parts, user, expected calls
    [
      'a library of the stand-in',
      buildTools,
      without(allPackages, 'libpng-dev', 'libgtest-dev'),
      ['always', 'standin'],
      undefined,
      byThisUser(['apt-get update', 'apt-get install -y --no-install-recommends libpng-dev']),
    ],
    [
      "CMake and the tests' libraries",
      without(buildTools, 'cmake'),
      without(allPackages, 'cmake', 'libgtest-dev', 'libgmock-dev'),
      ['always', 'standin', 'tests'],
      undefined,
      byThisUser([
        'apt-get update',
        'apt-get install -y --no-install-recommends cmake libgtest-dev libgmock-dev',
      ]),
    ],
    [
      'a program of the test command only',
      without(buildTools, 'ffprobe'),
      without(allPackages, 'ffmpeg'),
      ['testing'],
      undefined,
      byThisUser(['apt-get update', 'apt-get install -y --no-install-recommends ffmpeg']),
    ],
    ...(isRoot
      ? [
          [
            'a user who is not root, through sudo',
            without(buildTools, 'cmake'),
            without(allPackages, 'cmake', 'libjpeg-dev'),
            ['always', 'standin'],
            nobody,
            [
              'sudo env DEBIAN_FRONTEND=noninteractive apt-get update',
              'apt-get update',
              'sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends cmake libjpeg-dev',
              'apt-get install -y --no-install-recommends cmake libjpeg-dev',
            ],
          ],
        ]
      : []),
  ];
  for (const [name, tools, installed, whens, uid, calls] of cases) {
    const m = machine({ tools, installed });
    const first = m.run(whens, { uid });
    assert.equal(first.status, 0, `${name}: ${first.stderr}`);
    assert.deepEqual(first.calls, calls, name);
    assert.match(first.stderr, /^vlox: installing the Debian packages of /, name);
    // dpkg now lists them: a second run installs nothing (a program installed
    // this way is still not on this fake PATH, so only libraries count here).
    if (!calls.some((c) => / (cmake|ffmpeg)\b/.test(c))) {
      const second = m.run(whens, { uid });
      assert.deepEqual([second.status, second.calls, second.stderr], [0, [], ''], name);
    }
    m.remove();
  }
});

test('a failed install and a system without apt-get each give one message naming what to install', () => {
  const failing = machine({
    tools: buildTools,
    installed: without(allPackages, 'libopus-dev', 'libspandsp-dev'),
  });
  // pkg-config finds no module at all: the lines of pkg-config modules count as missing.
  const r = failing.run(['always', 'standin'], {
    env: { FAKE_APT_FAILS: '1', PKG_CONFIG_LIBDIR: '/nonexistent' },
  });
  failing.remove();
  assert.equal(r.status, 1);
  assert.deepEqual(
    r.calls.filter((c) => c.startsWith('apt-get')).map((c) => c.split(' ').slice(0, 2).join(' ')),
    ['apt-get update', 'apt-get install'],
  );
  assert.match(
    r.stderr,
    new RegExp(
      '\nvlox: apt-get could not install libopus-dev libspandsp-dev\\.\nInstall the Debian packages ' +
        `with: {2}${isRoot ? '' : 'sudo '}apt-get install libopus-dev libspandsp-dev\n$`,
    ),
  );

  const other = machine({
    debian: false,
    tools: without(buildTools, 'cmake', 'g++', 'c++'),
    installed: [],
  });
  const o = other.run(['always', 'standin']);
  other.remove();
  assert.equal(o.status, 1);
  assert.equal(
    o.stderr,
    'vlox needs CMake 3.16 or later (cmake), a C++17 compiler (CXX).\n' +
      'This system has no apt-get: install them with its package manager (on Debian: cmake g++), then run this again.\n',
  );
});

// An installed package: the package's files (no test/), as npm unpacks them.
function installedPackage(dir) {
  const pkg = path.join(dir, 'node_modules', 'vlox');
  const root = path.join(__dirname, '..', '..');
  for (const part of ['scripts', 'cmake'])
    fs.cpSync(path.join(root, part), path.join(pkg, part), { recursive: true });
  return pkg;
}

test('an installed package that builds from source installs nothing, as root or not, and names the packages', () => {
  const users = isRoot
    ? [
        [undefined, ''],
        [nobody, 'sudo '],
      ]
    : [[undefined, 'sudo ']];
  for (const [uid, sudo] of users) {
    const m = machine({ tools: buildTools, installed: without(allPackages, 'libpng-dev') });
    const pkg = installedPackage(path.dirname(m.bin));
    fs.chmodSync(path.dirname(m.bin), 0o777);
    for (const script of ['install.js', 'build.js']) {
      const r = m.run([], {
        uid,
        script: path.join(pkg, 'scripts', script),
        env: { VLOX_BUILD_FROM_SOURCE: '1' },
      });
      assert.deepEqual(r.calls, [], `${script}: no apt-get, no sudo`);
      assert.equal(r.status, 1, `${script}: ${r.stdout}${r.stderr}`);
      assert.match(
        r.stderr,
        new RegExp(
          '^vlox needs the PNG desktop-share frames of the simulated stream \\(PNG\\)\\.\nInstall the Debian packages with: {2}' +
            `${sudo}apt-get install libpng-dev\\nthen install vlox again \\(npm rebuild vlox\\)\\.\n$`,
        ),
        script,
      );
    }
    m.remove();
  }
});
