// The end of a turn of the event loop, seen without running script: a check
// handle and a prepare handle of the environment's libuv loop. The loop runs
// its check handles once per turn, right after it has polled for I/O (where
// the thread-safe functions deliver), before the script's immediates; it runs
// its prepare handles right before it polls. A share opened while the loop
// polls so ends at the check phase that follows; one opened after it (in an
// Immediate that resumed waiting items) ends before the loop may wait for I/O
// again, not with the next wake-up, however long the wait: the items of that
// wake-up open a share of their own, and a burst's slots are trimmed before
// the loop sleeps. A poll that does not wait stays in the open share's turn.
// The handles are started when a share of a turn opens, or when a channel's
// slots wait for the turn's end to be trimmed (callback_channel.h), and
// stopped when the turn ends, and they are unreferenced: they never keep
// the loop alive.
//
// A turn that only delivered, with nothing left to wait, so ends without a
// setImmediate of its own: no Immediate, no async id, no extra call into the
// module from script.
#pragma once

#include <napi.h>

#include <memory>

namespace vlox_node {

struct EnvState;

class TurnWatcher {
 public:
  // Script thread. The watcher of `state`'s environment, which calls
  // endTurnFromLoop(state->scheduler) (callback_channel.h) from the loop's
  // check phase, or its prepare phase, while it is started; it lives, and holds `state`, until the
  // environment's teardown has closed its handle, and then clears
  // state->scheduler.watcher. Null where the module has no such handle (built
  // without libuv's header) or the loop gives none: the turn is then asked for
  // from script (setImmediate), as for items that wait.
  static TurnWatcher* make(napi_env env, std::shared_ptr<EnvState> state) noexcept;

  // Script thread. Once started, the next check phase that the loop begins
  // calls back, or a prepare phase before a poll that may wait, with the
  // watcher stopped first; one started while the loop runs its check handles
  // waits for the next turn. Answers whether the handles run: false once the
  // teardown has closed them or where libuv refuses to start them, and then
  // nothing calls back (the caller asks for the turn from script instead).
  [[nodiscard]] virtual bool start() noexcept = 0;
  virtual void stop() noexcept = 0;

 protected:
  TurnWatcher() = default;
  ~TurnWatcher() = default;
};

}  // namespace vlox_node
