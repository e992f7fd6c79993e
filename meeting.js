'use strict';
// The vlox/meeting entry: Meeting.join() over the Client of the default build.
const { bind } = require('./lib/meeting/meeting');

module.exports = bind(require('./index.js'));
