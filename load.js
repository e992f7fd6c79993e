'use strict';
// Loads a native module file. vlox.node links libvloxdk.so.0 and finds it next
// to itself; when the loader cannot find either, the error names the command
// that builds them again: `npm rebuild vlox` where the package is installed,
// `npm run build` in a clone.
const path = require('node:path');
const hooks = require('./lib/native-hooks');

function rebuildCommand(dir) {
  return dir.split(path.sep).includes('node_modules') ? 'npm rebuild vlox' : 'npm run build';
}

function loadNative(file) {
  try {
    // The module's internal hooks go to lib/native-hooks.js, off its exports.
    return hooks.take(require(file));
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
}

module.exports = { loadNative, rebuildCommand };
