#!/usr/bin/env node
// The lint step of the test command: the C++ sources against .clang-format,
// clang-tidy's checks (.clang-tidy) over the module's and the stand-in's
// sources, the scripts and declarations against Prettier (.prettierrc.json),
// ESLint over the scripts (eslint.config.js), and the TypeScript
// declarations against their typed examples (npm run typecheck). Runs them
// all and fails when any of them does.
'use strict';
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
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
const bin = (pkg, file) =>
  path.join(path.dirname(require.resolve(`${pkg}/package.json`)), 'bin', file);

function run(title, cmd, args) {
  console.log(`-- ${title}`);
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.error) console.log(`${title}: ${r.error.message}`);
  const ok = r.status === 0;
  console.log(`${title}: ${ok ? 'clean' : 'FAILED'}`);
  return ok;
}

// clang-tidy over the sources of the module and the stand-in, with the flags
// the build compiles them with: the compile commands of build/, which a fresh
// clone configures first (scripts/build.js, without building). Several files
// at once. Answers whether none has a finding.
async function tidy(title) {
  console.log(`-- ${title}`);
  const { configure, build } = require('./build');
  if (!fs.existsSync(path.join(build, 'compile_commands.json'))) configure();
  const files = tidySources.slice();
  const jobs = Math.max(
    1,
    Math.min(8, os.availableParallelism ? os.availableParallelism() : os.cpus().length),
  );
  let failed = 0;
  const worker = async () => {
    for (let file = files.shift(); file !== undefined; file = files.shift()) {
      const { status, output } = await new Promise((resolve) => {
        const child = spawn(
          process.env.CLANG_TIDY || 'clang-tidy',
          ['--quiet', '-p', build, file],
          { cwd: root },
        );
        let out = '';
        child.stdout.on('data', (d) => {
          out += d;
        });
        child.stderr.on('data', (d) => {
          out += d;
        });
        child.on('error', (err) => resolve({ status: 1, output: `${file}: ${err.message}\n` }));
        child.on('close', (code) => resolve({ status: code, output: out }));
      });
      if (status !== 0) {
        failed += 1;
        process.stdout.write(
          output
            .split('\n')
            .filter((l) => !/^\d+ warnings? generated\.$/.test(l))
            .join('\n'),
        );
      }
    }
  };
  await Promise.all(Array.from({ length: jobs }, worker));
  const ok = failed === 0;
  console.log(`${title}: ${ok ? 'clean' : 'FAILED'}`);
  return ok;
}

const sources = cppDirs.flatMap(cppSources).sort();
const tidySources = ['vloxdk', 'core', 'binding', 'standin']
  .flatMap(cppSources)
  .filter((f) => f.endsWith('.cpp'))
  .sort();

async function main() {
  const results = [
    run(`clang-format (${sources.length} files)`, process.env.CLANG_FORMAT || 'clang-format', [
      '--dry-run',
      '--Werror',
      ...sources,
    ]),
    await tidy(`clang-tidy (${tidySources.length} files)`),
    run('prettier', process.execPath, [
      bin('prettier', 'prettier.cjs'),
      '--check',
      '--log-level',
      'warn',
      '**/*.{js,mjs,cjs,ts,mts,cts}',
    ]),
    run('eslint', process.execPath, [bin('eslint', 'eslint.js'), '.']),
    run('typecheck', process.execPath, [bin('typescript', 'tsc'), '-p', 'test/types']) &&
      run('typecheck examples', process.execPath, [
        bin('typescript', 'tsc'),
        '-p',
        'test/types/tsconfig.examples.json',
      ]),
  ];
  process.exit(results.every(Boolean) ? 0 : 1);
}

main();
