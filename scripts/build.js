#!/usr/bin/env node
// Builds everything with cmake-js into build/ (offline: Node-API headers come
// from the node-api-headers package). VLOX_SDK_DIR names a directory holding a
// real libvloxdk.so.0 to link instead of the stand-in.
'use strict';
const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const args = [
  require.resolve('cmake-js/bin/cmake-js'),
  'compile',
  '--out', path.join(root, 'build'),
  '--parallel', String(Math.max(1, os.availableParallelism ? os.availableParallelism() : os.cpus().length)),
];
if (process.env.VLOX_SDK_DIR) args.push(`--CDVLOX_SDK_DIR=${path.resolve(process.env.VLOX_SDK_DIR)}`);
if (process.env.VLOX_WERROR) args.push('--CDVLOX_WERROR=ON');

const result = spawnSync(process.execPath, args, { cwd: root, stdio: 'inherit' });
process.exit(result.status === null ? 1 : result.status);
