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

// Makes the ERR_VLOX_LIBRARY error of the Errors that the Client methods of the
// module `native` throw. The Error of a library's answer names the call
// (`operation`, "join") and keeps the library's result code (`result`); where it
// names none (a failed vlox_init or vlox_alloc) the meeting's step is the
// operation. `result` is undefined for a code outside the library's interface
// (its VLOX_SDK_* constants).
function libraryErrorFor(native) {
  const results = new Set(
    Object.keys(native)
      .filter((name) => name.startsWith('VLOX_SDK_'))
      .map((name) => native[name]),
  );
  return function libraryError(err, operation) {
    const named = err !== null && typeof err === 'object' && typeof err.operation === 'string';
    return new VloxError(CODES.LIBRARY, String(err && err.message), {
      operation: named ? err.operation : operation,
      result: named && results.has(err.result) ? err.result : undefined,
      cause: err,
    });
  };
}

module.exports = { VloxError, CODES, libraryErrorFor };
