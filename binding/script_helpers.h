// What the module and its loader (lib/native-internal.js) hand each other,
// once per environment. The module's exports carry, under
// Symbol.for('vlox.setup'), a non-enumerable function that the loader calls and
// then deletes, so that the exports are only what the module defines:
//   setup({ mediaCaller, drained, wholeBuffers? }) => the internal object (internal_object.h)
// mediaCaller(f) makes the media caller of a script function (below);
// drained(id) hears that a released client's lanes have delivered everything
// (drain_notice.h).
#pragma once

#include <napi.h>

#include <cstdint>

namespace vlox_node {

// Adds the setup function to `exports`. Its helpers may include stepper:
// stepper(deliverNext) answers the script loop that delivers waiting items,
// one per microtask (callback_channel.h, pumpNext).
void addSetup(Napi::Env env, Napi::Object exports);

// The media caller of `f`, made by the loader's factory: a function
// (data, length, timestamp, userName, userId) => f(data, length, timestamp,
// { userName, userId }), whose metadata object the script engine makes with a
// fixed shape, far cheaper than key by key from native code. `f` is called as
// a plain function: its receiver is undefined. When setup's wholeBuffers is
// true, the caller also takes (undefined, length, timestamp, userName, userId,
// whole) and hands `f` a plain Buffer over the whole of ArrayBuffer `whole`,
// made by Node's own script as Buffer.from(whole) makes it: with
// Buffer.prototype from the start, where a Buffer made natively changes a
// Uint8Array's prototype afterwards. A module loaded without its loader makes
// the same caller natively, at a higher cost per payload, and always gets
// Buffers.
Napi::Function mediaCaller(Napi::Env env, Napi::Function f);

// Calls the loader's drained(id), unless the environment is shutting down.
// Never throws, and leaves no exception pending.
void noticeDrained(napi_env env, uint64_t id) noexcept;
// The same from a finalizer, where no script may run: the call is made from
// the event loop, which is held until then. Never throws.
void noticeDrainedLater(napi_env env, uint64_t id) noexcept;

}  // namespace vlox_node
