// Helpers written in script, handed to the module once per environment by its
// loader (lib/load.js): the module's exports carry, under Symbol.for('vlox.setup'),
// a non-enumerable function that the loader calls with them and then deletes,
// so that the exports are only what the module defines.
#pragma once

#include <napi.h>

namespace vlox_node {

// Adds the setup function to `exports`.
void addSetup(Napi::Env env, Napi::Object exports);

// The media caller of `f`, made by the loader's factory: a function
// (data, length, timestamp, userName, userId) => f(data, length, timestamp,
// { userName, userId }), whose metadata object the script engine makes with a
// fixed shape, far cheaper than key by key from native code. `f` is called as
// a plain function: its receiver is undefined. A module loaded without its
// loader makes the same caller natively, at a higher cost per payload.
Napi::Function mediaCaller(Napi::Env env, Napi::Function f);

}  // namespace vlox_node
