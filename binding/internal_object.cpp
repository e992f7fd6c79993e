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

Napi::Value delivery(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsFunction())
    throw Napi::TypeError::New(env, "Function argument expected");
  if (!isDelivery(env, info[0]))
    NAPI_THROW_IF_FAILED(env, napi_type_tag_object(env, info[0], &deliveryTag(env)), Napi::Value());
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
  bool tagged = false;
  return napi_check_object_type_tag(env, f, &deliveryTag(env), &tagged) == napi_ok && tagged;
}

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
