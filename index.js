'use strict';
const { loadNative, moduleFile } = require('./load');

module.exports = loadNative(moduleFile(__dirname));
