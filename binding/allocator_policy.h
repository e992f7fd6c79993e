#pragma once

#include <napi.h>

namespace vlox_node {

// Defines on `exports`, not enumerable, the function keyed
// Symbol.for('vlox.allocatorPolicy'):
//   (mmapThreshold, trimThreshold) => boolean
// It sets the C library's two thresholds of the whole process together:
// blocks up to mmapThreshold bytes come from the heap rather than a mapping
// of their own, and free memory at the top of the heap is given back to the
// system only beyond trimThreshold bytes. Answers false, changing nothing, in a
// C library without these settings. The process's own settings stay until a
// script asks; the package's loader takes the function off the module object
// (lib/native-hooks.js).
void addAllocatorPolicy(Napi::Env env, Napi::Object exports);

}  // namespace vlox_node
