'use strict';
// The kept libraries the recorder needs for the real formats, loaded only
// when asked for: opusscript (libopus as WebAssembly) decodes Opus, mediabunny
// writes and reads MP4. Both are npm packages the repository's `npm ci`
// installs; without them the recorder refuses the option with one line.
const { UsageError } = require('./options');

const NEEDED = {
  opusscript: '--audio-codec OPUS (or use --audio-codec L16)',
  mediabunny: '--video-codec H264 (or use --video-codec JPG)',
};

function load(name) {
  try {
    return require(name);
  } catch (err) {
    if (/** @type {NodeJS.ErrnoException} */ (err).code !== 'MODULE_NOT_FOUND') throw err;
    throw new UsageError(
      `${NEEDED[name]} needs the npm package ${name}: run npm install in the repository`,
    );
  }
}

module.exports = { load };
