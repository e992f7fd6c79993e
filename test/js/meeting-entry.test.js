'use strict';
// The package entry vlox/meeting, CommonJS and ESM, on the default build.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const defaultBuild = path.join(root, 'build', 'Release');
const skip =
  process.env.VLOX_BUILD_DIR && path.resolve(process.env.VLOX_BUILD_DIR) !== defaultBuild
    ? 'the package entry loads the default build only'
    : false;

test('require and import of vlox/meeting give the same exports', { skip }, async () => {
  const cjs = require('vlox/meeting');
  const esm = await import('vlox/meeting');
  assert.deepEqual(Object.keys(cjs), [
    'Meeting',
    'VloxError',
    'codes',
    'framePool',
    'setAllocatorPolicy',
  ]);
  for (const key of Object.keys(cjs)) assert.equal(esm[key], cjs[key]);
  assert.equal(esm.default, cjs);
  assert.equal(typeof cjs.Meeting.join, 'function');
  assert.equal(require.resolve('vlox/meeting'), path.join(root, 'meeting.js'));
  // The main entry is unchanged by it.
  assert.equal(Object.keys(require('vlox')).includes('Meeting'), false);
});
