// Raw libuv and Node-API: the handle's memory belongs to the loop until its
// close callback, which the environment's teardown waits for through an
// asynchronous cleanup hook.
#include "turn_watcher.h"

#include <new>
#include <utility>

#include "node_client.h"

#ifdef VLOX_HAVE_UV
#include <uv.h>
#endif

namespace vlox_node {

#ifdef VLOX_HAVE_UV

namespace {

class CheckWatcher final : public TurnWatcher {
 public:
  explicit CheckWatcher(std::shared_ptr<EnvState> state) : state_(std::move(state)) {
    check_.data = this;
  }

  // Answers whether the loop has the handle now: then its close callback frees
  // it, also when the cleanup hook could not be added (closing() then).
  bool init(napi_env env, uv_loop_t* loop) {
    if (uv_check_init(loop, &check_) != 0) return false;
    uv_unref(reinterpret_cast<uv_handle_t*>(&check_));
    if (napi_add_async_cleanup_hook(env, teardown, this, &hook_) != napi_ok) {
      closing_ = true;
      uv_close(reinterpret_cast<uv_handle_t*>(&check_), closed);
    }
    return true;
  }

  void start() noexcept override {
    if (started_ || closing_) return;
    started_ = uv_check_start(&check_, turned) == 0;
  }

  bool closing() const { return closing_; }

  void stop() noexcept override {
    if (!started_) return;
    uv_check_stop(&check_);
    started_ = false;
  }

 private:
  static void turned(uv_check_t* check) {
    auto* self = static_cast<CheckWatcher*>(check->data);
    self->stop();
    if (!self->state_->closing) endTurnFromLoop(self->state_->scheduler);
  }

  static void teardown(napi_async_cleanup_hook_handle, void* arg) {
    auto* self = static_cast<CheckWatcher*>(arg);
    self->stop();
    self->closing_ = true;
    uv_close(reinterpret_cast<uv_handle_t*>(&self->check_), closed);
  }

  static void closed(uv_handle_t* handle) {
    auto* self = static_cast<CheckWatcher*>(handle->data);
    if (self->hook_ != nullptr) napi_remove_async_cleanup_hook(self->hook_);
    if (self->state_->scheduler.watcher == self) self->state_->scheduler.watcher = nullptr;
    delete self;
  }

  uv_check_t check_{};
  std::shared_ptr<EnvState> state_;
  napi_async_cleanup_hook_handle hook_ = nullptr;
  bool started_ = false;
  bool closing_ = false;
};

}  // namespace

TurnWatcher* TurnWatcher::make(napi_env env, std::shared_ptr<EnvState> state) noexcept {
  uv_loop_t* loop = nullptr;
  if (napi_get_uv_event_loop(env, &loop) != napi_ok || loop == nullptr) return nullptr;
  auto* watcher = new (std::nothrow) CheckWatcher(std::move(state));
  if (watcher == nullptr) return nullptr;
  if (!watcher->init(env, loop)) {
    delete watcher;
    return nullptr;
  }
  // Its handle is the loop's until the teardown closes it.
  return watcher->closing() ? nullptr : watcher;
}

#else

TurnWatcher* TurnWatcher::make(napi_env, std::shared_ptr<EnvState>) noexcept { return nullptr; }

#endif

}  // namespace vlox_node
