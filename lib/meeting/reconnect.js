'use strict';
// When a meeting joins again after its connection dropped: the stop reasons
// that are a connection's, and the delays between attempts (exponential, with
// jitter, so that many bots dropped at once do not all come back at once).

// STOP_BC_INTERNAL_EXCEPTION (10) to STOP_BC_DATA_CONNECTION_CLOSED_ABNORMALLY
// (16): the connection, not the meeting, ended.
const CONNECTION_REASONS = new Set([10, 11, 12, 13, 14, 15, 16]);

function isConnectionReason(reason) {
  return CONNECTION_REASONS.has(reason);
}

// The delay before attempt `attempt` (1, 2, ...): minDelay doubled per
// attempt, then a random part of up to as much again, within maxDelay.
function delayOf(attempt, { minDelay, maxDelay }, random = Math.random) {
  const base = Math.min(maxDelay, minDelay * 2 ** (attempt - 1));
  return Math.round(Math.min(maxDelay, base * (1 + random())));
}

module.exports = { isConnectionReason, delayOf, CONNECTION_REASONS };
