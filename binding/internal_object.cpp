/*
 * Builds the helper object that the module gives the package's script and answers whether a
 * function carries one of its marks. A mark is a Node-API type tag: its lower half tells the sort
 * of function, its upper half comes from the environment's ModuleData. The delivery helper writes
 * the mark, and isDelivery, isBatchDelivery and takesWholeBuffers read it back later. ModuleData
 * must be the environment's instance data before this code runs, since the pointer is used
 * unchecked.
 */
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

// Marks its batch delivery functions, and those of either sort that take a
// payload's whole ArrayBuffer: the same copy's mark, of other kinds.
constexpr uint64_t kBatchTagKind = 0x766c6f7862746368ULL;
constexpr uint64_t kWholeTagKind = 0x766c6f7877686f6cULL;
constexpr uint64_t kWholeBatchTagKind = 0x766c6f7877626368ULL;
napi_type_tag batchTag(Napi::Env env) { return {kBatchTagKind, deliveryTag(env).upper}; }
napi_type_tag wholeTag(Napi::Env env, bool batch) {
  return {batch ? kWholeBatchTagKind : kWholeTagKind, deliveryTag(env).upper};
}

// A failed check counts as not marked, so a value that cannot carry a tag gives false, not an
// exception.
bool tagged(Napi::Env env, Napi::Value f, const napi_type_tag& tag) {
  bool is = false;
  return napi_check_object_type_tag(env, f, &tag, &is) == napi_ok && is;
}

// delivery(f, { batch, wholeBuffers }?): a function keeps the mark it was
// given first. wholeBuffers counts only where the loader's media caller makes
// Buffers over whole ArrayBuffers (script_helpers.h).
Napi::Value delivery(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.Length() < 1 || !info[0].IsFunction())
    throw Napi::TypeError::New(env, "Function argument expected");
  // Only a strict true switches an option on: 1, "true" or a missing options object leaves it off.
  const auto option = [&](const char* name) {
    return info.Length() > 1 && info[1].IsObject() &&
           info[1].As<Napi::Object>().Get(name).StrictEquals(Napi::Boolean::New(env, true));
  };
  const bool batch = option("batch");
  const bool whole = option("wholeBuffers") && env.GetInstanceData<ModuleData>()->whole_buffers;
  // Node-API refuses a second tag on the same object, so a marked function is returned as it is:
  // delivery(f) followed by delivery(f, { batch: true }) leaves f a plain delivery function.
  if (!isDelivery(env, info[0])) {
    // With both options on, wholeTag picks the combined mark. If the loader cannot make whole
    // Buffers, whole is false and the same call falls back to the batch mark.
    const napi_type_tag tag = whole   ? wholeTag(env, batch)
                              : batch ? batchTag(env)
                                      : deliveryTag(env);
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

// The two batch marks are covered by isBatchDelivery, so every mark that delivery can write counts
// here. A new mark must be added to these queries too.
bool isDelivery(Napi::Env env, Napi::Value f) {
  return tagged(env, f, deliveryTag(env)) || tagged(env, f, wholeTag(env, false)) ||
         isBatchDelivery(env, f);
}

bool isBatchDelivery(Napi::Env env, Napi::Value f) {
  return tagged(env, f, batchTag(env)) || tagged(env, f, wholeTag(env, true));
}

bool takesWholeBuffers(Napi::Env env, Napi::Value f) {
  return tagged(env, f, wholeTag(env, false)) || tagged(env, f, wholeTag(env, true));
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
