'use strict';
// Loads a native module file and sets it up (native-internal.js). vlox.node loads
// libvloxdk.so.0 itself (VLOX_SDK_DIR's, else the stand-in next to it), and its
// error says what to set. A missing module file gives an error naming the
// command that builds it: `npm rebuild vlox` where the package is installed,
// `npm run build` in a clone.
const fs = require('node:fs');
const path = require('node:path');
const internal = require('./native-internal');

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

// Hands the module its script helpers once per environment and keeps its
// internal object (native-internal.js); the exports are then only what the
// module defines. Answers the module object.
function setUp(native) {
  internal.take(native);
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
  return setUp(native);
}

module.exports = {
  loadNative,
  moduleFile,
  rebuildCommand,
  setUp,
  makeMediaCaller: internal.makeMediaCaller,
};
