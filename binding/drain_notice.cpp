#include "drain_notice.h"

#include <atomic>

#include "script_helpers.h"

namespace vlox_node {

namespace {

// Numbers are unique in the process: each environment's loader keeps its own.
std::atomic<uint64_t> next_id{0};

}  // namespace

bool DrainNotice::laneOpened() {
  if (released_) return false;
  ++open_;
  return true;
}

void DrainNotice::laneDone(napi_env env) noexcept {
  if (open_ > 0) --open_;
  noticeIfDone(env);
}

void DrainNotice::released(napi_env env, bool notify) noexcept {
  released_ = true;
  if (notify) {
    noticeIfDone(env);
  } else if (open_ == 0 && id_ != 0) {
    // No lane is left to send it as it ends.
    const uint64_t id = id_;
    id_ = 0;
    noticeDrainedLater(env, id);
  }
}

uint64_t DrainNotice::watch() {
  if (released_ && open_ == 0) return 0;
  if (id_ == 0) id_ = next_id.fetch_add(1, std::memory_order_relaxed) + 1;
  return id_;
}

void DrainNotice::noticeIfDone(napi_env env) noexcept {
  if (!released_ || open_ != 0 || id_ == 0) return;
  const uint64_t id = id_;
  id_ = 0;
  noticeDrained(env, id);
}

}  // namespace vlox_node
