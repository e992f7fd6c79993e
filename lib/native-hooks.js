'use strict';
// Functions the native module offers the package's own layers only. The module
// defines them on its exports under symbols, not enumerable; the loader takes
// them off (take) so that require('vlox') shows exactly its exports, and keeps
// them here by the module's Client class. A layer finds them from the module
// object it was given, or from any subclass of its Client.
const QUEUE_BOUND = Symbol.for('vlox.queueBound');
const FRAME_POOL = Symbol.for('vlox.framePool');
const ALLOCATOR_POLICY = Symbol.for('vlox.allocatorPolicy');
const SEQUENCE = Symbol.for('vlox.sequence');
const HOOKS = [QUEUE_BOUND, FRAME_POOL, ALLOCATOR_POLICY, SEQUENCE];

const byClient = new WeakMap(); // Client class => { [symbol]: function }

// Takes the hooks off a loaded native module object; answers the object.
function take(native) {
  if (native === null || typeof native !== 'object') return native;
  const found = {};
  for (const key of HOOKS) {
    if (Object.prototype.hasOwnProperty.call(native, key)) {
      found[key] = native[key];
      delete native[key];
    }
  }
  if (Object.getOwnPropertySymbols(found).length > 0 && typeof native.Client === 'function') {
    byClient.set(native.Client, { ...byClient.get(native.Client), ...found });
  }
  return native;
}

// The hook `key` for a module object: its own property (a module loaded
// without the loader, or a stand-in), or the one kept for its Client class or
// a class it extends.
function hook(native, key) {
  if (native !== null && typeof native === 'object' && typeof native[key] === 'function')
    return native[key];
  for (let c = native && native.Client; typeof c === 'function'; c = Object.getPrototypeOf(c)) {
    const hooks = byClient.get(c);
    if (hooks && typeof hooks[key] === 'function') return hooks[key];
  }
  return undefined;
}

module.exports = { take, hook, QUEUE_BOUND, FRAME_POOL, ALLOCATOR_POLICY, SEQUENCE };
