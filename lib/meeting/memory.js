'use strict';
// Where the memory of a frame comes from. By default every payload is copied
// into a new Buffer, which Node allocates with the C library's malloc; at
// video sizes each frame can fault its pages in again. Two levers, both opt-in:
//
// - framePool(client, kind, options): the script gives frame Buffers back once
//   it is done with them, and later payloads of the same size are copied into
//   them. A Buffer given back belongs to the pool: the script no longer reads
//   or keeps it. A Buffer transferred (to a worker, say) is simply not given
//   back, or is let go when the pool finds it detached.
// - setAllocatorPolicy(options): both of glibc's thresholds at once, for the
//   whole process: blocks up to `mmapThreshold` come from the heap, and free
//   memory at the heap's top goes back to the system only beyond
//   `trimThreshold`. Either alone makes frames fault more, not less.
// Both reach the module through its internal object (lib/native-internal.js).
const { internalFor, internalOf } = require('../native-internal');
const { VloxError, CODES } = require('./errors');
const { KINDS } = require('./options');

const MiB = 1024 * 1024;
const DEFAULT_POOL_BUFFERS = 8;
const POLICY_DEFAULTS = Object.freeze({ mmapThreshold: 4 * MiB, trimThreshold: 64 * MiB });
const MAX_MMAP_THRESHOLD = 32 * MiB;

function invalid(message) {
  return new VloxError(CODES.INVALID_PARAMS, message);
}

// The options object of a call, or {} when none is given.
function optionsOf(options, what) {
  if (options === undefined || options === null) return {};
  if (typeof options !== 'object' || Array.isArray(options))
    throw invalid(`${what} options must be an object`);
  return options;
}

// The number of Buffers a pool keeps: `true` or undefined for the default.
function readPoolSize(value, what) {
  if (value === undefined || value === true) return DEFAULT_POOL_BUFFERS;
  if (!Number.isInteger(value) || value < 1 || value > 65536) {
    throw invalid(`${what} must be true or an integer from 1 to 65536 (got ${String(value)})`);
  }
  return value;
}

// A kind's pool on `client`, or null when the module offers none. A value that
// is no Client of a module set up here goes to the module's own internal
// object, which refuses it.
function nativePool(native, client, kind, buffers) {
  const internal = internalFor(native, client) || internalOf(native);
  if (internal === null || typeof internal.framePool !== 'function') return null;
  const pool = internal.framePool(client, kind, buffers);
  return pool && typeof pool.give === 'function' ? pool : null;
}

function bindMemory(native) {
  /**
   * The pool of `kind` ('audio', 'video', 'deskshare', 'transcript') of a
   * Client: give(buffer) hands a frame's Buffer back, answering whether the
   * pool took it; size is the number of Buffers it holds now.
   */
  function framePool(client, kind, options) {
    if (!KINDS.includes(kind))
      throw invalid(`kind must be one of ${KINDS.join(', ')} (got ${String(kind)})`);
    const o = optionsOf(options, 'framePool');
    const buffers = readPoolSize(o.buffers, 'buffers');
    let pool;
    try {
      pool = nativePool(native, client, kind, buffers);
    } catch (err) {
      if (err instanceof TypeError)
        throw invalid(`framePool needs a Client of this module (${err.message})`);
      throw err;
    }
    if (pool === null)
      throw new VloxError(CODES.LIBRARY, 'this build of the module has no frame pools');
    return Object.freeze({
      // A plain Uint8Array is refused: the frames it would carry must be Buffers.
      give: (buffer) => Buffer.isBuffer(buffer) && pool.give(buffer),
      get size() {
        return pool.size();
      },
    });
  }

  /**
   * Sets the process's allocator policy; answers the thresholds set, or null
   * when the C library has no such settings (then nothing changed).
   */
  function setAllocatorPolicy(options) {
    const o = { ...POLICY_DEFAULTS, ...optionsOf(options, 'setAllocatorPolicy') };
    const { mmapThreshold, trimThreshold } = o;
    if (
      !Number.isInteger(mmapThreshold) ||
      mmapThreshold < 0 ||
      mmapThreshold > MAX_MMAP_THRESHOLD
    ) {
      throw invalid(
        `mmapThreshold must be an integer of bytes from 0 to ${MAX_MMAP_THRESHOLD} (got ${String(mmapThreshold)})`,
      );
    }
    if (!Number.isInteger(trimThreshold) || trimThreshold < 0 || trimThreshold > 2 ** 31 - 1) {
      throw invalid(
        `trimThreshold must be an integer of bytes from 0 to ${2 ** 31 - 1} (got ${String(trimThreshold)})`,
      );
    }
    const internal = internalOf(native);
    if (internal === null || typeof internal.allocatorPolicy !== 'function') return null;
    if (!internal.allocatorPolicy(mmapThreshold, trimThreshold)) return null;
    return { mmapThreshold, trimThreshold };
  }

  return { framePool, setAllocatorPolicy };
}

module.exports = { bindMemory, nativePool, readPoolSize, POLICY_DEFAULTS, DEFAULT_POOL_BUFFERS };
