// How a script method raises an error. Argument errors are thrown as
// `throw Napi::TypeError::New(env, message)`; a failure of the core goes
// through guardCore. node-addon-api's method wrapper throws either into the
// script, and the method returns nothing more.
#pragma once

#include <napi.h>

#include <stdexcept>

#include "vlox/exception.h"

namespace vlox_node {

// The call's first argument when `is` holds for it; otherwise a TypeError with
// `message` is thrown.
template <typename As>
As firstArgument(const Napi::CallbackInfo& info, bool (Napi::Value::*is)() const,
                 const char* message) {
  if (info.Length() < 1 || !(info[0].*is)()) throw Napi::TypeError::New(info.Env(), message);
  return info[0].As<As>();
}

// Runs a core call. A vlox::Exception (an answer of the library, missing state)
// or a std::invalid_argument (a parameter record that fails its check) becomes
// a script Error with the exception's message. An answer of the library also
// keeps its code: the Error carries `operation` (the call, "join") and `result`
// (the library's result code).
template <typename Call>
void guardCore(Napi::Env env, Call call) {
  try {
    call();
  } catch (const vlox::Exception& e) {
    Napi::Error error = Napi::Error::New(env, e.what());
    if (!e.operation().empty()) {
      error.Set("operation", Napi::String::New(env, e.operation()));
      error.Set("result", Napi::Number::New(env, e.code()));
    }
    throw error;
  } catch (const std::invalid_argument& e) {
    throw Napi::Error::New(env, e.what());
  }
}

}  // namespace vlox_node
