#include "script_helpers.h"

#include <memory>
#include <new>

#include "backing_store.h"
#include "internal_object.h"
#include "node_client.h"

namespace vlox_node {

namespace {

Napi::FunctionReference helper(Napi::Env env, Napi::Object helpers, const char* name) {
  Napi::Value f = helpers.Get(name);
  if (!f.IsFunction())
    throw Napi::TypeError::New(env, std::string("setup: ") + name + " must be a function");
  return Napi::Persistent(f.As<Napi::Function>());
}

// A notice posted by noticeDrainedLater(); `env` is null when the environment
// is torn down with it still queued.
void sendLateNotice(napi_env env, napi_value, void* context, void* posted) {
  std::unique_ptr<uint64_t> id(static_cast<uint64_t*>(posted));
  if (env == nullptr) return;
  auto* data = static_cast<ModuleData*>(context);
  if (--data->late_notices_pending == 0) napi_unref_threadsafe_function(env, data->late_notices);
  noticeDrained(env, *id);
}

// setup({ mediaCaller, drained, stepper?, wholeBuffers?, heapBuffers? }):
// keeps the loader's helpers for the environment and answers the internal
// object. stepper(deliverNext) makes the script loop that delivers waiting
// items (callback_channel.h, pumpNext); heapBuffers(staging) the callers that
// make the smallest payloads' Buffers (heap_buffers.h).
Napi::Value setup(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsObject())
    throw Napi::TypeError::New(env, "Object argument expected");
  Napi::Object helpers = info[0].As<Napi::Object>();
  Napi::FunctionReference caller = helper(env, helpers, "mediaCaller");
  Napi::FunctionReference drained = helper(env, helpers, "drained");
  ModuleData* data = env.GetInstanceData<ModuleData>();
  data->media_caller = std::move(caller);
  data->drained = std::move(drained);
  data->whole_buffers = helpers.Get("wholeBuffers").StrictEquals(Napi::Boolean::New(env, true));
  data->heap_buffers.setUp(env, helpers);
  if (data->late_notices == nullptr) {
    NAPI_THROW_IF_FAILED(env,
                         napi_create_threadsafe_function(
                             env, nullptr, nullptr, Napi::String::New(env, "DrainNotice"), 0, 1,
                             nullptr, nullptr, data, sendLateNotice, &data->late_notices),
                         Napi::Value());
    napi_unref_threadsafe_function(env, data->late_notices);
  }
  Napi::Value stepper = helpers.Get("stepper");
  if (stepper.IsFunction()) {
    Napi::Value loop =
        stepper.As<Napi::Function>().Call({Napi::Function::New(env, pumpNext, "deliverNext")});
    if (!loop.IsFunction()) throw Napi::TypeError::New(env, "setup: stepper must make a function");
    data->stepper = Napi::Persistent(loop.As<Napi::Function>());
  }
  return internalObject(env);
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
  // same caller, with the metadata object made here, key by key. The loader
  // may still set the module up later (the same file loaded through it), and
  // from then on a payload in the module's memory comes as its whole
  // ArrayBuffer, to this caller too: its Buffer is made here.
  auto target = std::make_shared<Napi::FunctionReference>(Napi::Persistent(f));
  return Napi::Function::New(
      env,
      [target](const Napi::CallbackInfo& info) {
        Napi::Env e = info.Env();
        napi_value data = info[0];
        if (info.Length() > 5 && info[0].IsUndefined() && info[5].IsArrayBuffer()) {
          data = bufferOfWhole(info[5], info[5].As<Napi::ArrayBuffer>().ByteLength());
          if (data == nullptr) throw Napi::Error::New(e, "a payload's Buffer could not be made");
        }
        Napi::Object meta = Napi::Object::New(e);
        // Defined, not set: an accessor of Object.prototype sees nothing.
        meta.DefineProperties({
            Napi::PropertyDescriptor::Value("userName", info[3], napi_default_jsproperty),
            Napi::PropertyDescriptor::Value("userId", info[4], napi_default_jsproperty),
        });
        target->Value().Call(e.Undefined(), {data, info[1], info[2], meta});
      },
      "deliverMedia");
}

// Raw Node-API: this runs in a thread-safe function's finalizer too, where no
// C++ exception may leave.
void noticeDrained(napi_env env, uint64_t id) noexcept {
  void* raw = nullptr;
  if (napi_get_instance_data(env, &raw) != napi_ok || raw == nullptr) return;
  auto* data = static_cast<ModuleData*>(raw);
  if (data->state->closing || data->drained.IsEmpty()) return;
  napi_handle_scope scope = nullptr;
  if (napi_open_handle_scope(env, &scope) != napi_ok) return;
  napi_value fn = nullptr, receiver = nullptr, arg = nullptr, result = nullptr;
  if (napi_get_reference_value(env, data->drained, &fn) == napi_ok && fn != nullptr &&
      napi_get_undefined(env, &receiver) == napi_ok &&
      napi_create_double(env, static_cast<double>(id), &arg) == napi_ok &&
      napi_call_function(env, receiver, fn, 1, &arg, &result) == napi_pending_exception) {
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
  }
  napi_close_handle_scope(env, scope);
}

void noticeDrainedLater(napi_env env, uint64_t id) noexcept {
  void* raw = nullptr;
  if (napi_get_instance_data(env, &raw) != napi_ok || raw == nullptr) return;
  auto* data = static_cast<ModuleData*>(raw);
  if (data->state->closing || data->late_notices == nullptr) return;
  auto* posted = new (std::nothrow) uint64_t(id);
  if (posted == nullptr) return;
  if (napi_call_threadsafe_function(data->late_notices, posted, napi_tsfn_nonblocking) != napi_ok) {
    delete posted;
    return;
  }
  if (data->late_notices_pending++ == 0) napi_ref_threadsafe_function(env, data->late_notices);
}

}  // namespace vlox_node
