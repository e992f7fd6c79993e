'use strict';
// vlox/meeting's setAllocatorPolicy: both thresholds together or none, in the
// user's units, and nothing set unless a script asks. Process-wide, so each
// case runs in a process of its own.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { buildDir } = require('./helpers');

function inChild(body) {
  const script = `'use strict';
    const path = require('node:path');
    const vlox = require(${JSON.stringify(path.join(__dirname, '..', '..', 'lib', 'load'))})
      .loadNative(${JSON.stringify(path.join(buildDir, 'vlox.node'))});
    const { setAllocatorPolicy } = require(${JSON.stringify(path.join(__dirname, '..', '..', 'lib', 'meeting', 'meeting'))}).bind(vlox);
    const out = (() => { ${body} })();
    process.stdout.write(JSON.stringify(out));`;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

// Under AddressSanitizer the sanitizer's allocator answers mallopt, so the
// policy is refused there and the call answers null.
const glibcAllocator = process.env.VLOX_UNDER_ASAN
  ? 'the sanitizer replaces the C allocator'
  : false;

test('the defaults set both thresholds and answer them', { skip: glibcAllocator }, () => {
  assert.deepEqual(inChild('return setAllocatorPolicy();'), {
    mmapThreshold: 4194304,
    trimThreshold: 67108864,
  });
  assert.deepEqual(inChild('return setAllocatorPolicy({ mmapThreshold: 8 << 20 });'), {
    mmapThreshold: 8388608,
    trimThreshold: 67108864,
  });
});

test(
  'under another allocator the policy answers null',
  { skip: !process.env.VLOX_UNDER_ASAN },
  () => {
    assert.equal(inChild('return setAllocatorPolicy();'), null);
  },
);

test('a threshold out of range, or options that are no object, is refused before anything is set', () => {
  const refused = inChild(`
    return [{ mmapThreshold: 64 << 20 }, { mmapThreshold: -1 }, { trimThreshold: 1.5 }, { trimThreshold: 2 ** 31 },
      { mmapThreshold: '4M' }, 5, 'big', [1 << 20]].map((o) => {
      try { setAllocatorPolicy(o); return 'set'; } catch (err) { return [err.name, err.code, /Threshold|options/.test(err.message)]; }
    });`);
  for (const r of refused) assert.deepEqual(r, ['VloxError', 'ERR_VLOX_INVALID_PARAMS', true]);
});
