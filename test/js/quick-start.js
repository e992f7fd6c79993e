'use strict';
// The README's quick start: the first js code block after `## Quick start`.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

function quickStart() {
  const readme = fs.readFileSync(path.join(__dirname, '..', '..', 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('\n## Quick start\n'));
  const block = /```js\n([\s\S]*?)```/.exec(section);
  assert.ok(block, 'the README has a quick start');
  return block[1];
}

// Checks the output of a run of it: joined, then left with audio received.
function checkQuickStartRun(r) {
  assert.equal(r.signal, null, r.stderr);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stderr, '');
  const lines = r.stdout.trim().split('\n');
  assert.equal(lines[0], 'joined');
  const left = /^left \(reason 6\) after (\d+) bytes of audio$/.exec(lines.at(-1));
  assert.ok(left && Number(left[1]) > 0, r.stdout);
}

module.exports = { quickStart, checkQuickStartRun };
