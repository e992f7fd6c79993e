// One callback slot of a client: it owns the lane (lane.h) that carries one
// kind of notification to its script function. The ownership rule lives here
// alone: a lane is closed when the slot is given another, emptied or
// destroyed, unless its environment is closing, when the platform finalizes
// the thread-safe functions itself, possibly already.
#pragma once

#include <napi.h>

#include <utility>

#include "lane.h"

namespace vlox_node {

class CallbackSlot {
 public:
  CallbackSlot() = default;
  CallbackSlot(CallbackSlot&& other) noexcept : env_(other.env_), lane_(std::move(other.lane_)) {}
  CallbackSlot(const CallbackSlot&) = delete;
  CallbackSlot& operator=(const CallbackSlot&) = delete;
  CallbackSlot& operator=(CallbackSlot&&) = delete;
  ~CallbackSlot() { reset(); }

  // Puts `lane` in the slot and answers the lane it held, as a slot of its
  // own: the caller closes it by letting it go, once the core no longer posts
  // to it.
  [[nodiscard]] CallbackSlot replace(Napi::Env env, Lane::Ptr lane) {
    CallbackSlot previous(std::move(*this));
    env_ = env;
    lane_ = std::move(lane);
    return previous;
  }
  // Empties the slot, closing its lane.
  void reset() noexcept {
    Lane::Ptr lane = std::move(lane_);
    if (lane && !lane->environmentClosing()) lane->close(Napi::Env(env_));
  }

  explicit operator bool() const { return lane_ != nullptr; }
  Lane* get() const { return lane_.get(); }
  Lane* operator->() const { return lane_.get(); }

 private:
  napi_env env_ = nullptr;
  Lane::Ptr lane_;
};

}  // namespace vlox_node
