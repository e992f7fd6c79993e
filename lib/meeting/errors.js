'use strict';
// The one error type of the meeting layer: a VloxError with a `code` that says
// why, and the library's or the stream's numbers where there are any.

const CODES = Object.freeze({
  JOIN_REFUSED: 'ERR_VLOX_JOIN_REFUSED',
  JOIN_TIMEOUT: 'ERR_VLOX_JOIN_TIMEOUT',
  ABORTED: 'ERR_VLOX_ABORTED',
  INVALID_PARAMS: 'ERR_VLOX_INVALID_PARAMS',
  LIBRARY: 'ERR_VLOX_LIBRARY',
  OVERFLOW: 'ERR_VLOX_OVERFLOW',
});

class VloxError extends Error {
  constructor(code, message, details = {}) {
    super(message, details.cause === undefined ? undefined : { cause: details.cause });
    this.name = 'VloxError';
    this.code = code;
    for (const [key, value] of Object.entries(details)) {
      if (key !== 'cause' && value !== undefined) this[key] = value;
    }
  }
}

// The texts the core gives each library result code ("join failed: <text>").
const RESULT_TEXTS = new Map([
  ['Operation failed', -1],
  ['Operation timed out', 1],
  ['Resource does not exist', 2],
  ['Wrong type', 3],
  ['Invalid status', 4],
  ['Invalid arguments', 5],
]);

// An Error thrown by a Client method, as ERR_VLOX_LIBRARY. The client's errors
// carry the message only; the result code is read back from its text, and is
// undefined for a code the core has no text for.
function libraryError(err, operation) {
  const message = String(err && err.message);
  const m = /^(\w+) failed: (.*)$/.exec(message);
  const result = m ? RESULT_TEXTS.get(m[2]) : undefined;
  return new VloxError(CODES.LIBRARY, message, { operation: m ? m[1] : operation, result, cause: err });
}

module.exports = { VloxError, CODES, libraryError };
