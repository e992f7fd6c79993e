'use strict';
// Loads a native module file and hands it its script helpers. vlox.node loads
// libvloxdk.so.0 itself (VLOX_SDK_DIR's, else the stand-in next to it), and its
// error says what to set. A missing module file gives an error naming the
// command that builds it: `npm rebuild vlox` where the package is installed,
// `npm run build` in a clone.
const fs = require('node:fs');
const path = require('node:path');
const hooks = require('./native-hooks');

// The module's setup function, under this key of its exports until it has run.
const SETUP = Symbol.for('vlox.setup');

// Wraps a media callback `f` for the module: the metadata object is made here,
// by the script engine with a fixed shape, far cheaper than key by key from
// native code. `f` is called as a plain function: its receiver is undefined.
function makeMediaCaller(f) {
  return function deliverMedia(data, length, timestamp, userName, userId) {
    f(data, length, timestamp, { userName, userId });
  };
}

// The module file of the package in `root`: the one built from source when
// there is one, else the prebuilt one for this platform (prebuilds/, shipped by
// the packed package), else the path a build would make.
function moduleFile(root) {
  const built = path.join(root, 'build', 'Release', 'vlox.node');
  const prebuilt = path.join(root, 'prebuilds', `${process.platform}-${process.arch}`, 'vlox.node');
  return !fs.existsSync(built) && fs.existsSync(prebuilt) ? prebuilt : built;
}

function rebuildCommand(dir) {
  return dir.split(path.sep).includes('node_modules') ? 'npm rebuild vlox' : 'npm run build';
}

// Hands the helpers over once per environment, then removes the setup function,
// so that the exports are only what the module defines.
function setUp(native) {
  const setup = native[SETUP];
  if (typeof setup === 'function') {
    delete native[SETUP];
    setup(makeMediaCaller);
  }
  return native;
}

function loadNative(file) {
  let native;
  try {
    native = require(file);
  } catch (err) {
    if (err && err.code === 'MODULE_NOT_FOUND') {
      err.message =
        `vlox: ${file} is missing; build it with ${rebuildCommand(path.dirname(file))}\n` +
        err.message;
    }
    throw err;
  }
  // The module's internal hooks go to native-hooks.js, off its exports.
  return setUp(hooks.take(native));
}

module.exports = { loadNative, moduleFile, rebuildCommand, setUp, makeMediaCaller };
