'use strict';
// The prerequisites of cmake/prerequisites.txt, as the setup step and the
// build script read them.
const fs = require('node:fs');
const path = require('node:path');

const listFile = path.join(__dirname, '..', 'cmake', 'prerequisites.txt');

function read() {
  return fs
    .readFileSync(listFile, 'utf8')
    .split('\n')
    .filter((line) => /^[a-z]/.test(line))
    .map((line) => {
      const [, kind, name, debian, when, what] = /^(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s+(.*)$/.exec(
        line,
      );
      return { kind, name, debian: debian.split(','), when, what };
    });
}

function executable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// Whether `program` is an executable file, by its path or on PATH.
function onPath(program) {
  if (program.includes('/')) return executable(program);
  return (process.env.PATH || '')
    .split(path.delimiter)
    .some((dir) => dir !== '' && executable(path.join(dir, program)));
}

module.exports = { read, onPath };
