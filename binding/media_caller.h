#pragma once

#include <napi.h>

namespace vlox_node {

// A script factory, compiled once per environment, that wraps a media callback
// `f` as (data, length, timestamp, userName, userId) => f(data, length,
// timestamp, { userName, userId }). The metadata object is then made by the
// script engine with a fixed shape, far cheaper than key by key from native
// code. `f` is called as a plain function: its receiver is undefined.
Napi::Function compileMediaCallerFactory(Napi::Env env);

}  // namespace vlox_node
