// Event subscription methods.
#include <vector>

#include "node_client.h"
#include "script_errors.h"

namespace vlox_node {

template <typename Change>
Napi::Value NodeClient::changeSubscriptions(const Napi::CallbackInfo& info, Change change) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  Napi::Array array =
      firstArgument<Napi::Array>(info, &Napi::Value::IsArray, "Array of event types expected");
  std::vector<int> events;
  // The length is read again before every element: a getter may change it.
  for (uint32_t i = 0; i < array.Length(); ++i)
    events.push_back(array.Get(i).As<Napi::Number>().Int32Value());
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
