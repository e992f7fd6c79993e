// Module entry: defines the class "Client" and the constants, once per
// environment that loads the module.
#include <napi.h>

#include "allocator_policy.h"
#include "frame_pool.h"
#include "kind_bounds.h"
#include "node_client.h"
#include "sequence.h"
#include "vloxdk/loader.h"

namespace {

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  // The streaming library, once per process: VLOX_SDK_DIR's, else the bundled
  // stand-in. Its failure is the script's error from loading the module.
  vloxdk::load();
  Napi::Object out = vlox_node::NodeClient::init(env, exports);
  vlox_node::addQueueBound(env, out);
  vlox_node::addFramePool(env, out);
  vlox_node::addAllocatorPolicy(env, out);
  vlox_node::addSequence(env, out);
  return out;
}

}  // namespace

NODE_API_MODULE(vlox, Init)
