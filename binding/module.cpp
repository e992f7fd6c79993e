// Module entry: defines the class "Client" and the constants, once per
// environment that loads the module.
#include <napi.h>

#include "node_client.h"

namespace {

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  return vlox_node::NodeClient::init(env, exports);
}

}  // namespace

NODE_API_MODULE(vlox, Init)
