'use strict';
// The default number of meetings a worker records at once, from the measured
// cost of one meeting (README, "The fleet"; measured with bench/fleet.js).
const DEFAULT_CONCURRENCY = 8;

module.exports = { DEFAULT_CONCURRENCY };
