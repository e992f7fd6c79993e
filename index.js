'use strict';
const path = require('node:path');
const { loadNative } = require('./load');

module.exports = loadNative(path.join(__dirname, 'build', 'Release', 'vlox.node'));
