'use strict';
// The build prerequisites of cmake/prerequisites.txt, for the one check CMake
// cannot make: whether CMake itself is there.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const listFile = path.join(__dirname, '..', 'cmake', 'prerequisites.txt');

function read() {
  return fs.readFileSync(listFile, 'utf8').split('\n')
    .filter((line) => /^[a-z]/.test(line))
    .map((line) => {
      const [, kind, name, debian, when, what] = /^(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(.*)$/.exec(line);
      return { kind, name, debian: debian.split(','), when, what };
    });
}

function installed(pkg) {
  const r = spawnSync('dpkg-query', ['-W', '-f=${Status}', pkg], { encoding: 'utf8' });
  return r.status === 0 && /install ok installed/.test(r.stdout);
}

// The one message for a missing CMake: it names CMake, and the Debian packages
// of every prerequisite of the build that dpkg does not know as installed.
function missingCmakeMessage() {
  const needed = read().filter((p) => p.when !== 'tests');
  const cmake = needed.find((p) => p.kind === 'program' && p.name === 'cmake');
  const packages = [...new Set(needed.flatMap((p) => p.debian))]
    .filter((pkg) => cmake.debian.includes(pkg) || !installed(pkg));
  return `vlox cannot be built: missing ${cmake.what} (cmake).\n` +
    `Install the Debian packages with:  sudo apt-get install ${packages.join(' ')}`;
}

module.exports = { read, missingCmakeMessage };
