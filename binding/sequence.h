#pragma once

#include <napi.h>

namespace vlox_node {

// Defines on `exports`, not enumerable, the function keyed
// Symbol.for('vlox.sequence'):
//   (client) => () => number
// The function answered gives, from inside a script function of the client,
// the stamp of the notification being delivered: its place among all the
// client's notifications in the order the library made them (1, 2, ...),
// whatever their kind; 0 outside any. The channels of different kinds reach the
// script in no order among each other; the stamps restore the library's. The
// package's loader takes the function off the module object
// (lib/native-hooks.js).
void addSequence(Napi::Env env, Napi::Object exports);

}  // namespace vlox_node
