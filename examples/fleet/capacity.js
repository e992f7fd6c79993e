'use strict';
// The default number of meetings a worker records at once, from the measured
// cost of one meeting (bench/fleet.js; README, "The fleet"): recorded as the
// fleet records it (three participants, Opus decoded into WAV files, H264
// into MP4 files), one meeting took 9.5 % of a core in the worker process
// (the stand-in's encoders on its threads included, its pictures with the
// detail and grain of a camera's) and 2.1 % of the worker's script thread,
// with 20 meetings in each of three workers on a 15-core machine.
const os = require('node:os');

const MEASURED = { processShare: 0.095, scriptShare: 0.021 };

// Half of the one script thread, and 70 % of the machine's cores, for one
// worker; at least one meeting.
function defaultConcurrency(cores = os.availableParallelism()) {
  const byScript = Math.floor(0.5 / MEASURED.scriptShare);
  const byCores = Math.floor((0.7 * cores) / MEASURED.processShare);
  return Math.max(1, Math.min(byScript, byCores));
}

const DEFAULT_CONCURRENCY = defaultConcurrency();

module.exports = { MEASURED, defaultConcurrency, DEFAULT_CONCURRENCY };
