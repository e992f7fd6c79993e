#pragma once

#include <napi.h>

namespace vlox_node {

// Adds the flat constants, then the enumeration objects, in their fixed order.
void addConstants(Napi::Env env, Napi::Object exports);

}  // namespace vlox_node
