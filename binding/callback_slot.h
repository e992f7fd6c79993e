// One callback slot of a client: it owns the channel (callback_channel.h) that carries one
// kind of notification to its script function. The ownership rule lives here
// alone: a channel is closed when the slot is given another, emptied or
// destroyed, unless its environment is closing, when the platform finalizes
// the thread-safe functions itself, possibly already.
#pragma once

#include <napi.h>

#include <utility>

#include "callback_channel.h"

namespace vlox_node {

class CallbackSlot {
 public:
  CallbackSlot() = default;
  CallbackSlot(CallbackSlot&& other) noexcept
      : env_(other.env_), channel_(std::move(other.channel_)) {}
  CallbackSlot(const CallbackSlot&) = delete;
  CallbackSlot& operator=(const CallbackSlot&) = delete;
  CallbackSlot& operator=(CallbackSlot&&) = delete;
  ~CallbackSlot() { reset(); }

  // Puts `channel` in the slot and answers the channel it held, as a slot of its
  // own: the caller closes it by letting it go, once the core no longer posts
  // to it.
  [[nodiscard]] CallbackSlot replace(Napi::Env env, CallbackChannel::Ptr channel) {
    CallbackSlot previous(std::move(*this));
    env_ = env;
    channel_ = std::move(channel);
    return previous;
  }
  // Empties the slot, closing its channel.
  void reset() noexcept {
    CallbackChannel::Ptr channel = std::move(channel_);
    if (channel && !channel->environmentClosing()) channel->close(Napi::Env(env_));
  }

  explicit operator bool() const { return channel_ != nullptr; }
  CallbackChannel* get() const { return channel_.get(); }
  CallbackChannel* operator->() const { return channel_.get(); }

 private:
  napi_env env_ = nullptr;
  CallbackChannel::Ptr channel_;
};

}  // namespace vlox_node
