'use strict';
// Loads a native module file and hands it its script helpers. vlox.node links
// libvloxdk.so.0 and finds it next to itself; when the loader cannot find
// either, the error names the command that builds them again: `npm rebuild
// vlox` where the package is installed, `npm run build` in a clone.
const path = require('node:path');
const hooks = require('./lib/native-hooks');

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
    const rebuild = rebuildCommand(path.dirname(file));
    if (/libvloxdk\.so\.0/.test(String(err && err.message))) {
      err.message =
        `vlox: libvloxdk.so.0 could not be loaded; rebuild with ${rebuild} (the stand-in), ` +
        `or VLOX_SDK_DIR=/path/to/sdk ${rebuild} to link the real library in that directory\n` +
        err.message;
    } else if (err && err.code === 'MODULE_NOT_FOUND') {
      err.message = `vlox: ${file} is missing; build it with ${rebuild}\n` + err.message;
    }
    throw err;
  }
  // The module's internal hooks go to lib/native-hooks.js, off its exports.
  return setUp(hooks.take(native));
}

module.exports = { loadNative, rebuildCommand, setUp, makeMediaCaller };
