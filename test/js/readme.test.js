'use strict';
// The README's quick start runs as written, against this clone's build (the
// package refers to itself by name from its own folder): it joins the
// simulated meeting, gets audio and ends in its leave handler.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { quickStart, checkQuickStartRun } = require('./quick-start');

const root = path.join(__dirname, '..', '..');
const defaultBuild = path.join(root, 'build', 'Release');
// The quick start loads the package entry, which loads the default build.
const skip = process.env.VLOX_BUILD_DIR && path.resolve(process.env.VLOX_BUILD_DIR) !== defaultBuild
  ? 'the quick start runs on the default build only' : false;

test('the README quick start runs as written and ends by itself', { skip }, () => {
  const code = quickStart();
  assert.match(code, /sim:/);
  assert.match(code, /onLeave/);
  const r = spawnSync(process.execPath, ['-e', code], { cwd: root, encoding: 'utf8', timeout: 60000 });
  checkQuickStartRun(r);
});

test('CI runs the README\'s test line as written, and nothing of its own', () => {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const lines = fs.readFileSync(path.join(root, '.ci', 'run'), 'utf8').split('\n')
    .filter((l) => l.trim() && !l.startsWith('#') && !/^(set|cd) /.test(l));
  assert.deepEqual(lines, ['npm ci && npm test']);
  assert.match(readme, /^npm ci && npm test {2,}# all tests/m);
});
