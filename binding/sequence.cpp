// The script-facing reader of notification stamps (sequence.h).
#include "sequence.h"

#include <memory>

#include "node_client.h"

namespace vlox_node {

namespace {

Napi::Value sequenceOf(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  NodeClient* client = info.Length() > 0 ? NodeClient::fromValue(env, info[0]) : nullptr;
  if (client == nullptr) throw Napi::TypeError::New(env, "a Client expected");
  // The reader shares what the channels share, so it stays usable after the
  // client is gone (it then answers 0).
  std::shared_ptr<const JoinState> join_state = client->joinState();
  return Napi::Function::New(
      env,
      [join_state](const Napi::CallbackInfo& i) {
        return Napi::Number::New(i.Env(), static_cast<double>(join_state->delivering_stamp));
      },
      "sequence");
}

}  // namespace

void addSequence(Napi::Env env, Napi::Object exports) {
  exports.DefineProperty(Napi::PropertyDescriptor::Value(
      Napi::Symbol::For(env, "vlox.sequence"), Napi::Function::New(env, sequenceOf, "sequence"),
      napi_configurable));
}

}  // namespace vlox_node
