'use strict';
// The README says how many functions of V8's and Node.js's own C++ interfaces
// the module calls: that is the number vlox.node imports from them.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const addon = path.join(
  process.env.VLOX_BUILD_DIR || path.join(root, 'build', 'Release'),
  'vlox.node',
);
const nm = spawnSync('nm', ['--version']).status === 0;

function engineImports() {
  const r = spawnSync('nm', ['-D', '--undefined-only', '-C', addon], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout
    .split('\n')
    .map((l) => l.replace(/^\s*U\s+/, '').trim())
    .filter((name) => /^(v8|node)::/.test(name));
}

const words = [
  'zero',
  'one',
  'two',
  'three',
  'four',
  'five',
  'six',
  'seven',
  'eight',
  'nine',
  'ten',
  'eleven',
  'twelve',
  'thirteen',
  'fourteen',
  'fifteen',
  'sixteen',
];

test(
  "the README counts the engine's functions the module calls",
  {
    skip: (!nm && 'nm is not installed') || (!fs.existsSync(addon) && 'no build'),
  },
  (t) => {
    const imports = engineImports();
    if (imports.length === 0) {
      t.skip('a build without V8 headers calls none');
      return;
    }
    const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
    const said = /They call (\w+) functions of V8's and Node\.js's own C\+\+ interfaces/.exec(
      readme,
    );
    assert.ok(said, 'the README says how many functions it calls');
    assert.equal(said[1], words[imports.length], imports.join('\n'));
  },
);

// With those functions, a large payload of a kind without a frame pool goes
// into a block of the large pool that a Buffer adopts; Buffers made ahead are
// the road only where that one is closed. The README's "Memory of frames"
// says so in that order.
test(
  "the README's memory of frames names the large pool as the first road",
  {
    skip: (!nm && 'nm is not installed') || (!fs.existsSync(addon) && 'no build'),
  },
  (t) => {
    if (engineImports().length === 0) {
      t.skip('a build without V8 headers takes the Buffers made ahead');
      return;
    }
    const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
    const at = readme.indexOf("Without a pool, a kind's large payloads");
    assert.ok(at > 0, 'the README describes large payloads without a pool');
    const paragraph = readme.slice(at, readme.indexOf('\n\n', at));
    const flat = paragraph.replace(/\s+/g, ' ');
    const first = flat.indexOf('pool of large blocks');
    const ahead = flat.indexOf('Buffers ahead');
    assert.ok(first > 0, `the paragraph names the large pool: ${flat}`);
    assert.ok(ahead > first, 'Buffers made ahead come after, as the other road');
    assert.match(flat, /Where that road is closed/);
  },
);
