// Event subscription methods.
#include <vector>

#include "node_client.h"
#include "script_errors.h"

namespace vlox_node {

namespace {

// The event types in the call's first argument, an array. Its length is read
// again before every element: a getter may change it.
std::vector<int> readEventTypes(const Napi::CallbackInfo& info) {
  Napi::Array array =
      firstArgument<Napi::Array>(info, &Napi::Value::IsArray, "Array of event types expected");
  std::vector<int> events;
  for (uint32_t i = 0; i < array.Length(); ++i)
    events.push_back(array.Get(i).As<Napi::Number>().Int32Value());
  return events;
}

}  // namespace

template <typename Change>
Napi::Value NodeClient::changeSubscriptions(const Napi::CallbackInfo& info, Change change) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  const std::vector<int> events = readEventTypes(info);
  vlox::Client& client = core();
  guardCore(env, [&] { (client.*change)(events); });
  return Napi::Boolean::New(env, true);
}

Napi::Value NodeClient::subscribeEvent(const Napi::CallbackInfo& info) {
  return changeSubscriptions(info, &vlox::Client::subscribeEvent);
}

Napi::Value NodeClient::unsubscribeEvent(const Napi::CallbackInfo& info) {
  return changeSubscriptions(info, &vlox::Client::unsubscribeEvent);
}

}  // namespace vlox_node
