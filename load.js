'use strict';
// Loads a native module file. vlox.node links libvloxdk.so.0 and finds it next
// to itself; when the loader cannot find it, the error says what to do.
function loadNative(file) {
  try {
    return require(file);
  } catch (err) {
    if (/libvloxdk\.so\.0/.test(String(err && err.message))) {
      err.message =
        'vlox: libvloxdk.so.0 could not be loaded; rebuild with VLOX_SDK_DIR set to the ' +
        'directory that holds it (VLOX_SDK_DIR=/path/to/sdk npm run build)\n' + err.message;
    } else if (err && err.code === 'MODULE_NOT_FOUND') {
      err.message = `vlox: ${file} is missing; build it with npm run build\n` + err.message;
    }
    throw err;
  }
}

module.exports = { loadNative };
