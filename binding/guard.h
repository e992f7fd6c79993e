#pragma once

#include <napi.h>

#include "core/exception.h"

namespace vlox_node {

// Runs a core call; a vlox::Exception becomes a script Error with its message
// (its code is not passed on). Answers true on success, null after an error.
template <typename Call>
Napi::Value guardCore(Napi::Env env, Call call) {
  try {
    call();
  } catch (const vlox::Exception& e) {
    Napi::Error::New(env, e.what()).ThrowAsJavaScriptException();
    return env.Null();
  }
  return Napi::Boolean::New(env, true);
}

inline Napi::Value throwTypeError(Napi::Env env, const char* message) {
  Napi::TypeError::New(env, message).ThrowAsJavaScriptException();
  return env.Null();
}

}  // namespace vlox_node
