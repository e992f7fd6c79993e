#!/usr/bin/env node
// The lint step of the test command: the C++ sources against .clang-format,
// ESLint over the scripts (eslint.config.js), and the TypeScript declarations
// against their typed examples (npm run typecheck). Runs all three and fails
// when any of them does.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const cppDirs = ['vloxdk', 'core', 'binding', 'standin', 'test', 'bench'];

function cppSources(dir) {
  return fs.readdirSync(path.join(root, dir), { withFileTypes: true }).flatMap((e) => {
    const rel = path.join(dir, e.name);
    if (e.isDirectory()) return cppSources(rel);
    return /\.(cpp|h)$/.test(e.name) ? [rel] : [];
  });
}

// A package's command-line script, whatever its package exports.
const bin = (pkg, file) => path.join(path.dirname(require.resolve(`${pkg}/package.json`)), 'bin', file);

function run(title, cmd, args) {
  console.log(`-- ${title}`);
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.error) console.log(`${title}: ${r.error.message}`);
  const ok = r.status === 0;
  console.log(`${title}: ${ok ? 'clean' : 'FAILED'}`);
  return ok;
}

const sources = cppDirs.flatMap(cppSources).sort();
const results = [
  run(`clang-format (${sources.length} files)`, process.env.CLANG_FORMAT || 'clang-format',
    ['--dry-run', '--Werror', ...sources]),
  run('eslint', process.execPath, [bin('eslint', 'eslint.js'), '.']),
  run('typecheck', process.execPath, [bin('typescript', 'tsc'), '-p', 'test/types']) &&
    run('typecheck examples', process.execPath,
      [bin('typescript', 'tsc'), '-p', 'test/types/tsconfig.examples.json']),
];
process.exit(results.every(Boolean) ? 0 : 1);
