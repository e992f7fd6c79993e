#pragma once

#include <napi.h>

namespace vlox_node {

// The internal object's allocatorPolicy (internal_object.h):
//   (mmapThreshold, trimThreshold) => boolean
// It sets the C library's two thresholds of the whole process together:
// blocks up to mmapThreshold bytes come from the heap rather than a mapping
// of their own, and free memory at the top of the heap is given back to the
// system only beyond trimThreshold bytes. Answers false, changing nothing, in a
// C library without these settings. The process's own settings stay until a
// script asks.
Napi::Function allocatorPolicyFunction(Napi::Env env);

}  // namespace vlox_node
