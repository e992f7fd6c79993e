// Module entry: defines the class "Client" and the constants, once per
// environment that loads the module. What the package's own layers use beyond
// them comes through the setup function (script_helpers.h).
#include <napi.h>

#include "node_client.h"
#include "vloxdk/loader.h"

namespace {

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  // The streaming library, once per process: VLOX_SDK_DIR's, else the bundled
  // stand-in. Its failure is the script's error from loading the module.
  vloxdk::load();
  return vlox_node::NodeClient::init(env, exports);
}

}  // namespace

NODE_API_MODULE(vlox, Init)
