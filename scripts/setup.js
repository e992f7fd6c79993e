#!/usr/bin/env node
// The setup step: makes sure the prerequisites of cmake/prerequisites.txt that
// the given parts need are there, before anything is built or tested.
//   node scripts/setup.js [when...]     (default: always standin)
// A line is there when its check passes: a program (any of its names, or the
// file a variable names: `$VLOX_CHROMIUM|chromium`) or compiler on PATH, a
// pkg-config module that pkg-config knows, a CMake package whose Debian
// packages dpkg lists as installed. On Debian (dpkg-query and apt-get on PATH)
// the Debian packages of the lines that are not there are installed with
// apt-get, through sudo when not root; elsewhere one message names what to
// install. Nothing is installed, and nothing is printed, when all is there.
// An installed package's build (`install: false`) installs nothing: an app's
// npm install must not change the system behind its user's back, so it stops
// with one message naming the Debian packages instead.
'use strict';
const { spawnSync } = require('node:child_process');
const { read, onPath } = require('./prerequisites');

const compilers = { C: ['CC', 'cc', 'gcc'], CXX: ['CXX', 'c++', 'g++'] };

function compilerThere(language) {
  const [variable, ...programs] = compilers[language] || [];
  const named = process.env[variable];
  return named ? onPath(named.split(' ')[0]) : programs.some(onPath);
}

function programThere(names) {
  return names.split('|').some((name) => {
    if (!name.startsWith('$')) return onPath(name);
    const file = process.env[name.slice(1)];
    return Boolean(file) && onPath(file.includes('/') ? file : `./${file}`);
  });
}

function pkgConfigThere(module) {
  const r = spawnSync('pkg-config', ['--exists', module], { stdio: 'ignore' });
  return r.error === undefined && r.status === 0;
}

// Of `packages`, those dpkg does not list as installed.
function notInstalled(packages) {
  if (packages.length === 0) return [];
  const r = spawnSync('dpkg-query', ['-W', '-f=${Package} ${Status}\\n', ...packages], {
    encoding: 'utf8',
  });
  const installed = new Set(
    (r.stdout || '')
      .split('\n')
      .filter((l) => / install ok installed$/.test(l))
      .map((l) => l.split(' ')[0]),
  );
  return packages.filter((p) => !installed.has(p));
}

// Whether the line's check passes; null where it cannot be told without CMake
// (a CMake package off Debian: the build's own check names it).
function there(line, debian) {
  switch (line.kind) {
    case 'program':
      return programThere(line.name);
    case 'compiler':
      return compilerThere(line.name);
    case 'pkgconfig':
      return pkgConfigThere(line.name);
    default:
      return debian ? notInstalled(line.debian).length === 0 : null;
  }
}

const unique = (list) => [...new Set(list)];
const named = (name) =>
  name
    .split('|')
    .filter((n) => !n.startsWith('$'))
    .join(' or ');
const described = (lines) => lines.map((l) => `${l.what} (${named(l.name)})`).join(', ');

function fail(message) {
  console.error(message);
  process.exit(1);
}

function aptGet(prefix, args) {
  const [cmd, ...rest] = [...prefix, 'env', 'DEBIAN_FRONTEND=noninteractive', 'apt-get', ...args];
  const r = spawnSync(cmd, rest, { stdio: ['inherit', process.stderr, 'inherit'] });
  return r.error === undefined && r.status === 0;
}

const isRoot = () => typeof process.getuid !== 'function' || process.getuid() === 0;

function install(packages, lines) {
  const root = isRoot();
  const command = `${root ? '' : 'sudo '}apt-get install ${packages.join(' ')}`;
  if (!root && !onPath('sudo')) {
    fail(
      `vlox needs ${described(lines)}.\nInstall the Debian packages as root with:  apt-get install ${packages.join(' ')}`,
    );
  }
  const prefix = root ? [] : ['sudo'];
  console.error(`vlox: installing the Debian packages of ${described(lines)}:\n  ${command}`);
  const ok =
    aptGet(prefix, ['update']) &&
    aptGet(prefix, ['install', '-y', '--no-install-recommends', ...packages]);
  const still = notInstalled(packages);
  if (!ok || still.length) {
    fail(
      `vlox: apt-get could not install ${still.join(' ') || packages.join(' ')}.\n` +
        `Install the Debian packages with:  ${command}`,
    );
  }
}

function setup(whens, { install: installing = true } = {}) {
  const lines = read().filter((l) => whens.includes(l.when));
  const debian = onPath('dpkg-query') && onPath('apt-get');
  const missing = lines.filter((l) => there(l, debian) === false);
  if (missing.length === 0) return;
  if (!debian) {
    fail(
      `vlox needs ${described(missing)}.\nThis system has no apt-get: install them with its ` +
        `package manager (on Debian: ${unique(missing.flatMap((l) => l.debian)).join(' ')}), then run this again.`,
    );
  }
  // A line whose packages are installed although its check fails is left to
  // the build, which names what it misses.
  const packages = notInstalled(unique(missing.flatMap((l) => l.debian)));
  if (packages.length === 0) return;
  const needing = missing.filter((l) => l.debian.some((p) => packages.includes(p)));
  if (!installing) {
    fail(
      `vlox needs ${described(needing)}.\nInstall the Debian packages with:  ` +
        `${isRoot() ? '' : 'sudo '}apt-get install ${packages.join(' ')}\nthen install vlox again (npm rebuild vlox).`,
    );
  }
  install(packages, needing);
}

if (require.main === module) {
  const whens = process.argv.slice(2);
  setup(whens.length ? whens : ['always', 'standin']);
}

module.exports = { setup };
