#include "script_helpers.h"

#include "node_client.h"
#include "script_errors.h"

namespace vlox_node {

namespace {

// setup(makeMediaCaller): keeps the loader's factory for the environment.
Napi::Value setup(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::Function factory =
      firstArgument<Napi::Function>(info, &Napi::Value::IsFunction, "Function argument expected");
  env.GetInstanceData<ModuleData>()->media_caller = Napi::Persistent(factory);
  return env.Undefined();
}

}  // namespace

void addSetup(Napi::Env env, Napi::Object exports) {
  exports.DefineProperty(Napi::PropertyDescriptor::Value(Napi::Symbol::For(env, "vlox.setup"),
                                                         Napi::Function::New(env, setup, "setup"),
                                                         napi_configurable));
}

Napi::Function mediaCaller(Napi::Env env, Napi::Function f) {
  Napi::FunctionReference& factory = env.GetInstanceData<ModuleData>()->media_caller;
  if (factory.IsEmpty())
    throw Napi::Error::New(env, "vlox: the module was loaded without its loader (load.js)");
  return factory.Value().Call({f}).As<Napi::Function>();
}

}  // namespace vlox_node
