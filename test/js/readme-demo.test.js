'use strict';
// The README's sample run of the demo (`npm start -- --seconds 3`) shows what
// the demo prints for the stand-in's meeting: the counts and sizes of its
// progress line and the frames and spans read back from its MP4 files. The
// simulated meeting is the same on every run, so they are compared as written;
// only the wall-time figure of the progress line and the folder differ.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const defaultBuild = path.join(root, 'build', 'Release');
const skip =
  process.env.VLOX_BUILD_DIR && path.resolve(process.env.VLOX_BUILD_DIR) !== defaultBuild
    ? 'the demo runs on the default build only'
    : false;

// The README's sample: its command's options and the lines it shows.
function sample() {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const block = /```\n\$ npm start -- (.*)\n([\s\S]*?)```/.exec(readme);
  assert.ok(block, 'the README shows a run of npm start');
  return { args: block[1].split(' '), lines: block[2].trimEnd().split('\n') };
}

// What does not depend on the run: the wall time and the folder go.
const progress = (line) => line.replace(/^\d+\.\d+s {2}/, '');
const files = (lines) =>
  lines
    .filter((l) => /^ {2}\S/.test(l))
    .map((l) => path.basename(l.trim()))
    .sort();

test("the README's sample run of the demo prints what the demo prints", { skip }, () => {
  const { args, lines } = sample();
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'vlox-readme-demo-'));
  try {
    const r = spawnSync(
      process.execPath,
      [path.join(root, 'examples', 'recorder.js'), ...args, '--out', out],
      { cwd: root, encoding: 'utf8', timeout: 60000 },
    );
    assert.equal(r.status, 0, r.stdout + r.stderr);
    const got = r.stdout.trimEnd().split('\n');
    const shown = lines.findIndex((l) => /^\d+\.\d+s {2}participants/.test(l));
    const printed = got.findLastIndex((l) => /^\d+\.\d+s {2}participants/.test(l));
    assert.ok(shown >= 0 && printed >= 0, r.stdout);
    assert.equal(progress(got[printed]), progress(lines[shown]));
    assert.deepEqual(files(got), files(lines));
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
});
