// Raw libuv and Node-API: the handles' memory belongs to the loop until their
// close callbacks, which the environment's teardown waits for through an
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
    prepare_.data = this;
  }

  // Answers whether the loop has the handles now: then their close callbacks
  // free the watcher, also when the cleanup hook could not be added
  // (closing() then).
  bool init(napi_env env, uv_loop_t* loop) {
    if (uv_check_init(loop, &check_) != 0) return false;
    if (uv_prepare_init(loop, &prepare_) != 0) {
      // The check handle alone is the loop's: its close callback frees.
      open_ = 1;
      close();
      return true;
    }
    open_ = 2;
    uv_unref(reinterpret_cast<uv_handle_t*>(&check_));
    uv_unref(reinterpret_cast<uv_handle_t*>(&prepare_));
    if (napi_add_async_cleanup_hook(env, teardown, this, &hook_) != napi_ok) close();
    return true;
  }

  bool start() noexcept override {
    if (closing_) return false;
    if (started_) return true;
    if (uv_check_start(&check_, checked) != 0) return false;
    if (uv_prepare_start(&prepare_, prepared) != 0) {
      uv_check_stop(&check_);
      return false;
    }
    started_ = true;
    return true;
  }

  bool closing() const { return closing_; }

  void stop() noexcept override {
    if (!started_) return;
    uv_check_stop(&check_);
    uv_prepare_stop(&prepare_);
    started_ = false;
  }

 private:
  static void checked(uv_check_t* check) { static_cast<CheckWatcher*>(check->data)->turned(); }

  // The loop is about to poll: a poll that does not wait (something is due
  // at once, such as an Immediate) is still the open share's turn, which its
  // check phase ends; one that may wait ends it now.
  static void prepared(uv_prepare_t* prepare) {
    if (uv_backend_timeout(prepare->loop) == 0) return;
    static_cast<CheckWatcher*>(prepare->data)->turned();
  }

  void turned() noexcept {
    stop();
    if (!state_->closing) endTurnFromLoop(state_->scheduler);
  }

  static void teardown(napi_async_cleanup_hook_handle, void* arg) {
    static_cast<CheckWatcher*>(arg)->close();
  }

  void close() noexcept {
    stop();
    closing_ = true;
    uv_close(reinterpret_cast<uv_handle_t*>(&check_), closed);
    if (open_ == 2) uv_close(reinterpret_cast<uv_handle_t*>(&prepare_), closed);
  }

  static void closed(uv_handle_t* handle) {
    auto* self = static_cast<CheckWatcher*>(handle->data);
    if (--self->open_ != 0) return;
    if (self->hook_ != nullptr) napi_remove_async_cleanup_hook(self->hook_);
    if (self->state_->scheduler.watcher == self) self->state_->scheduler.watcher = nullptr;
    delete self;
  }

  uv_check_t check_{};
  uv_prepare_t prepare_{};
  std::shared_ptr<EnvState> state_;
  napi_async_cleanup_hook_handle hook_ = nullptr;
  int open_ = 0;  // handles the loop has, not closed yet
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
