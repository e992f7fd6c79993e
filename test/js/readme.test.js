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
const skip =
  process.env.VLOX_BUILD_DIR && path.resolve(process.env.VLOX_BUILD_DIR) !== defaultBuild
    ? 'the quick start runs on the default build only'
    : false;

test('the README quick start runs as written and ends by itself', { skip }, () => {
  const code = quickStart();
  assert.match(code, /sim:/);
  assert.match(code, /onLeave/);
  const r = spawnSync(process.execPath, ['-e', code], {
    cwd: root,
    encoding: 'utf8',
    timeout: 60000,
  });
  checkQuickStartRun(r);
});

test("CI runs the README's test line as written, and nothing of its own", () => {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const lines = fs
    .readFileSync(path.join(root, '.ci', 'run'), 'utf8')
    .split('\n')
    .filter((l) => l.trim() && !l.startsWith('#') && !/^(set|cd) /.test(l));
  assert.deepEqual(lines, ['npm ci && npm test']);
  assert.match(readme, /^npm ci && npm test {2,}# all tests/m);
});

test(
  "the README's bot that survives a dropped connection runs as written and ends by itself",
  { skip },
  () => {
    const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
    const section = readme.slice(readme.indexOf('**A bot that survives a dropped connection.**'));
    const code = /```js\n([\s\S]*?)```/.exec(section)[1];
    assert.match(code, /interrupt=2,4/);
    // Its files go to a folder of their own; the package resolves itself from the clone.
    const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'vlox-readme-bot-'));
    const script = code.replace(
      "require('vlox/meeting');",
      `require('vlox/meeting'); process.chdir(${JSON.stringify(dir)});`,
    );
    const r = spawnSync(process.execPath, ['-e', script], {
      cwd: root,
      encoding: 'utf8',
      timeout: 60000,
    });
    assert.equal(r.signal, null, r.stdout + r.stderr);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stderr, '');
    const lines = r.stdout.trim().split('\n');
    assert.equal(
      lines.filter((l) =>
        /^lost \(STOP_BC_MEETING_CONNECTION_INTERRUPTED\): attempt 1 in \d+ ms$/.test(l),
      ).length,
      2,
      r.stdout,
    );
    assert.equal(
      lines.filter((l) => /^back after \d+ ms \(attempt 1\)$/.test(l)).length,
      2,
      r.stdout,
    );
    assert.match(lines.at(-1), /^ended: STOP_BC_MEETING_ENDED; \d+ audio frames$/);
    // The host's file: frames of 640 bytes from before the first drop to the end.
    const host = fs.readFileSync(path.join(dir, '101.pcm'));
    assert.ok(host.length % 640 === 0 && host.length > 640 * 150, `${host.length} bytes`);
    fs.rmSync(dir, { recursive: true, force: true });
  },
);
