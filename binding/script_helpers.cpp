#include "script_helpers.h"

#include <memory>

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
  if (!factory.IsEmpty()) return factory.Value().Call({f}).As<Napi::Function>();
  // Loaded without its loader (a script that requires vlox.node itself): the
  // same caller, with the metadata object made here, key by key.
  auto target = std::make_shared<Napi::FunctionReference>(Napi::Persistent(f));
  return Napi::Function::New(
      env,
      [target](const Napi::CallbackInfo& info) {
        Napi::Env e = info.Env();
        Napi::Object meta = Napi::Object::New(e);
        // Defined, not set: an accessor of Object.prototype sees nothing.
        meta.DefineProperties({
            Napi::PropertyDescriptor::Value("userName", info[3], napi_default_jsproperty),
            Napi::PropertyDescriptor::Value("userId", info[4], napi_default_jsproperty),
        });
        target->Value().Call(e.Undefined(), {info[0], info[1], info[2], meta});
      },
      "deliverMedia");
}

}  // namespace vlox_node
