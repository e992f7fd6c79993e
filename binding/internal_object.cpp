#include "internal_object.h"

#include "allocator_policy.h"
#include "frame_pool.h"
#include "frame_stock.h"
#include "kind_bounds.h"
#include "node_client.h"
#include "slot_memory.h"

namespace vlox_node {

namespace {

// Marks the delivery functions of this copy's internal object (ModuleData).
const napi_type_tag& deliveryTag(Napi::Env env) {
  return env.GetInstanceData<ModuleData>()->delivery_tag;
}

// Marks its batch delivery functions: the same copy's mark, of another kind.
constexpr uint64_t kBatchTagKind = 0x766c6f7862746368ULL;
napi_type_tag batchTag(Napi::Env env) { return {kBatchTagKind, deliveryTag(env).upper}; }

bool tagged(Napi::Env env, Napi::Value f, const napi_type_tag& tag) {
  bool is = false;
  return napi_check_object_type_tag(env, f, &tag, &is) == napi_ok && is;
}

// delivery(f, { batch }?): a function keeps the mark it was given first.
Napi::Value delivery(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsFunction())
    throw Napi::TypeError::New(env, "Function argument expected");
  const bool batch =
      info.Length() > 1 && info[1].IsObject() &&
      info[1].As<Napi::Object>().Get("batch").StrictEquals(Napi::Boolean::New(env, true));
  if (!isDelivery(env, info[0])) {
    const napi_type_tag tag = batch ? batchTag(env) : deliveryTag(env);
    NAPI_THROW_IF_FAILED(env, napi_type_tag_object(env, info[0], &tag), Napi::Value());
  }
  return info[0];
}

Napi::Value owns(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  return Napi::Boolean::New(env,
                            info.Length() > 0 && NodeClient::fromValue(env, info[0]) != nullptr);
}

Napi::Value watchDrain(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  NodeClient* client = info.Length() > 0 ? NodeClient::fromValue(env, info[0]) : nullptr;
  if (client == nullptr) throw Napi::TypeError::New(env, "a Client expected");
  return Napi::Number::New(env, static_cast<double>(client->watchDrain()));
}

}  // namespace

bool isDelivery(Napi::Env env, Napi::Value f) {
  return tagged(env, f, deliveryTag(env)) || isBatchDelivery(env, f);
}

bool isBatchDelivery(Napi::Env env, Napi::Value f) { return tagged(env, f, batchTag(env)); }

Napi::Object internalObject(Napi::Env env) {
  Napi::Object out = Napi::Object::New(env);
  out.Set("queueBound", queueBoundFunction(env));
  out.Set("framePool", framePoolFunction(env));
  out.Set("frameStock", frameStockFunction(env));
  out.Set("itemSlots", itemSlotsFunction(env));
  out.Set("allocatorPolicy", allocatorPolicyFunction(env));
  out.Set("delivery", Napi::Function::New(env, delivery, "delivery"));
  out.Set("owns", Napi::Function::New(env, owns, "owns"));
  out.Set("watchDrain", Napi::Function::New(env, watchDrain, "watchDrain"));
  return out;
}

}  // namespace vlox_node
