// When a released client's lanes have delivered everything they ever will.
// Each channel made for a client before its release is one lane; a lane has
// delivered everything once its thread-safe function is finalized (every item
// posted to it has run) and no item of it waits for a turn. Once the client is
// released (release(), or its script object destroyed) no lane is added: the
// core calls no delivering function of a client without its library handle.
// The notice is the loader's script function (script_helpers.h), called with
// the number that watch() answered. Script thread only.
#pragma once

#include <napi.h>

#include <cstddef>
#include <cstdint>

namespace vlox_node {

class DrainNotice {
 public:
  // A lane starts. Answers whether it counts: not once the client is released.
  bool laneOpened();
  // A lane that counts has delivered everything.
  void laneDone(napi_env env) noexcept;
  // The client is released. `notify` false: no script may run now (the script
  // object is being finalized); lanes still open notify when they end, and
  // with none open the notice is sent from the event loop.
  void released(napi_env env, bool notify) noexcept;
  // The number the notice will carry; 0 when the client is released and its
  // lanes have delivered everything already.
  uint64_t watch();

 private:
  void noticeIfDone(napi_env env) noexcept;

  size_t open_ = 0;
  bool released_ = false;
  uint64_t id_ = 0;  // the number watched for; 0: nobody waits
};

}  // namespace vlox_node
