#!/usr/bin/env node
// Leak check: the scenario of test/js/fixtures/leak-cycle.js (clients created,
// joined, all nine callbacks set, notifications fired and media flooded,
// released, dropped and collected) run at N and at 2N cycles. The bytes lost
// when the process has ended by itself must not grow with N.
//
//   node scripts/leaks.js                   LeakSanitizer, AddressSanitizer build (build-asan)
//   node scripts/leaks.js --tool valgrind   valgrind memcheck, release build (slow)
//   options: --cycles N (default 50 with LeakSanitizer, 25 with valgrind)
//            --allow BYTES (growth from N to 2N taken as constant, default 1024)
//            --suppressions FILE (LeakSanitizer suppressions; none by default)
//
// No suppressions are needed: a Node.js process that ends by itself frees what
// it allocated. A suppression naming Node or V8 frames would also hide the
// module's own leaks, since everything allocated in a script call has V8's
// call frames on its stack.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const fixture = path.join(root, 'test', 'js', 'fixtures', 'leak-cycle.js');

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const tool = option('tool', 'lsan');
if (tool !== 'lsan' && tool !== 'valgrind') {
  console.error(`unknown tool ${tool} (lsan or valgrind)`);
  process.exit(2);
}
const cycles = Number(option('cycles', tool === 'lsan' ? 50 : 25));
const allow = Number(option('allow', 1024));
const suppressions = option('suppressions', '');
const buildDir = path.join(root, tool === 'lsan' ? 'build-asan' : 'build', 'Release');

if (!fs.existsSync(path.join(buildDir, 'vlox.node'))) {
  console.error(`${path.relative(root, buildDir)}/vlox.node is missing; build it first`);
  process.exit(2);
}

function libasan() {
  return spawnSync('gcc', ['-print-file-name=libasan.so'], { encoding: 'utf8' }).stdout.trim();
}

const sum = (text, re) =>
  [...text.matchAll(re)].reduce((n, m) => n + Number(m[1].replace(/,/g, '')), 0);

// Lost bytes of one run at `n` cycles.
function measure(n) {
  const started = Date.now();
  const env = { ...process.env, VLOX_BUILD_DIR: buildDir };
  let cmd = process.execPath;
  let args = ['--expose-gc', fixture, String(n)];
  if (tool === 'lsan') {
    env.LD_PRELOAD = libasan();
    env.ASAN_OPTIONS = [
      'detect_leaks=1',
      'fast_unwind_on_malloc=0',
      'malloc_context_size=40',
      'print_suppressions=1',
      'abort_on_error=0',
    ].join(':');
    if (suppressions) env.LSAN_OPTIONS = `suppressions=${path.resolve(suppressions)}`;
  } else {
    cmd = 'valgrind';
    args = [
      '--leak-check=full',
      '--show-leak-kinds=definite,indirect',
      '--num-callers=40',
      process.execPath,
      ...args,
    ];
  }
  const r = spawnSync(cmd, args, { encoding: 'utf8', env, maxBuffer: 256 * 1024 * 1024 });
  const seconds = (Date.now() - started) / 1000;
  const out = `${r.stdout}\n${r.stderr}`;
  if (r.error) throw r.error;
  if (!new RegExp(`^${n} cycles, \\d+ items delivered`, 'm').test(r.stdout)) {
    console.error(out.slice(-8000));
    throw new Error(
      `the scenario did not complete at ${n} cycles (exit ${r.status}, signal ${r.signal})`,
    );
  }
  let lost;
  let detail;
  if (tool === 'lsan') {
    const direct = sum(out, /^Direct leak of ([\d,]+) byte/gm);
    const indirect = sum(out, /^Indirect leak of ([\d,]+) byte/gm);
    const used = /Suppressions used:\n[^\n]*\n([\s\S]*?)\n-{10,}/.exec(out);
    const suppressed = used ? sum(used[1], /^\s*\d+\s+([\d,]+)\s+\S+$/gm) : 0;
    lost = direct + indirect;
    detail = `direct ${direct}, indirect ${indirect}, suppressed ${suppressed}`;
  } else {
    const definite = sum(out, /definitely lost: ([\d,]+) bytes/g);
    const indirect = sum(out, /indirectly lost: ([\d,]+) bytes/g);
    const possible = sum(out, /possibly lost: ([\d,]+) bytes/g);
    lost = definite;
    detail = `definitely ${definite}, indirectly ${indirect}, possibly ${possible}`;
  }
  const items = Number(
    /items delivered/.test(r.stdout) && /(\d+) items delivered/.exec(r.stdout)[1],
  );
  console.log(
    `${String(n).padStart(5)} cycles: ${lost} bytes lost (${detail}); ${items} items; ${seconds.toFixed(1)} s`,
  );
  return { lost, out };
}

console.log(
  `leak check with ${tool === 'lsan' ? 'LeakSanitizer' : 'valgrind memcheck'}, ` +
    `${path.relative(root, buildDir)}, N = ${cycles}`,
);
const once = measure(cycles);
const twice = measure(2 * cycles);
const growth = twice.lost - once.lost;
console.log(
  `growth from N to 2N: ${growth} bytes (${(growth / cycles).toFixed(1)} per cycle); allowed ${allow}`,
);
if (growth > allow) {
  const reports = twice.out
    .split(/\n(?=(?:Direct|Indirect) leak of|==\d+== \S.* (?:definitely|indirectly) lost)/)
    .filter((s) => /leak of|lost in loss record/.test(s))
    .slice(0, 8);
  console.log(`\nleaks at 2N:\n${reports.join('\n').slice(0, 20000)}`);
  console.log('FAIL: lost memory grows with the number of cycles');
  process.exit(1);
}
console.log('ok: lost memory does not grow with the number of cycles');
