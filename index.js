'use strict';
const { loadNative, moduleFile } = require('./lib/load');

module.exports = loadNative(moduleFile(__dirname));
