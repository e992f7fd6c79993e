/*
 * Runs a parenthesised function expression as a script, so its completion value is the factory
 * itself and no global name is defined; a failed run is thrown as a script error.
 */
#include "media_caller.h"

namespace vlox_node {

Napi::Function compileMediaCallerFactory(Napi::Env env) {
  static const char kSource[] =
      "(function makeMediaCaller(f) {\n"
      "  'use strict';\n"
      "  return function deliverMedia(data, length, timestamp, userName, userId) {\n"
      "    f(data, length, timestamp, { userName, userId });\n"
      "  };\n"
      "})";
  napi_value result;
  napi_status status = napi_run_script(env, Napi::String::New(env, kSource), &result);
  NAPI_THROW_IF_FAILED(env, status, Napi::Function());
  return Napi::Function(env, result);
}

}  // namespace vlox_node
