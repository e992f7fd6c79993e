// One kind's road from the library's thread to one script function: a
// thread-safe function that carries the items, a count of the items posted and
// not yet delivered, and the items held back for a later turn of the event
// loop. Deliveries of an environment share one time budget per turn of the
// loop: once it is spent, items wait (in order, per channel) and the loop runs its
// timers and I/O before the next share is delivered.
//
// The budget counts the time of the turn as it passes, not only the script
// functions' own: the microtasks and ticks a delivery leaves (an async
// function's continuation, a consumer's `for await` body) run before the next
// item, and their time is spent from the same share. Items that wait are
// delivered one at a time, each from a microtask of its own, so that what one
// delivery leaves runs before the next item is handed over.
//
// A batch delivery function (internal_object.h) is handed its waiting items
// back to back instead, in one run from the native side with no microtask
// between them, while the share lasts, its items are small (kBatchItemBytes)
// and it answers neither true (its consumers lag: the kind rests) nor null
// (the run ends; the next item waits for a step of its own): it queues them
// for its readers itself, within bounds of its own. A large item ends a run.
//
// A waiting item is delivered in the async context its script function was set
// in, the one its thread-safe function delivers in, whatever delivery or turn
// asked for the step: AsyncLocalStorage and async_hooks see each client's own.
//
// A channel of a kind with a bound (bind()) keeps its items in a queue of its own
// (vlox/bounded_queue.h) instead of the thread-safe function's, which cannot give an
// item back: the library's thread adds to that queue, drops by the bound's
// policy, and posts only a wake-up when the queue had none outstanding. The
// script thread then takes the items, within the same budget per turn.
#pragma once

#include <napi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "drain_notice.h"
#include "frame_pool.h"
#include "frame_stock.h"
#include "notification_items.h"
#include "turn_watcher.h"
#include "vlox/bounded_queue.h"
#include "vlox/item_slots.h"

namespace vlox_node {

using vlox::BoundedQueue;
using vlox::BoundPolicy;
using vlox::KindBound;

class CallbackChannel;
class NodeClient;

// What the channels of one client know of it, on the script thread.
//
// Each join attempt takes the next number from `joins` before the library is
// called, and the leave channel stamps every leave notice with the number current
// when the library reported it. A notice ends the hold only when its stamp is
// at least the number of the join that started the hold: a notice of an
// earlier stream, still queued when the script joined again, ends nothing,
// while a stream that ends during the join itself ends its own hold.
struct JoinState {
  bool joined = false;             // from a successful join to release() or its leave notice
  uint64_t held_join = 0;          // the number of the join that started the hold
  NodeClient* client = nullptr;    // null once the script object is gone
  std::atomic<uint64_t> joins{0};  // the latest join attempt; read on the library's thread
  // Library thread: notifications posted so far, over every channel of the client;
  // each item is stamped with its place among them. A cache line of its own:
  // the script thread reads the fields around it for every delivery.
  alignas(64) std::atomic<uint64_t> posted{0};
  // Script thread: the channels that still deliver, and the notice that a
  // released client's have all delivered everything.
  alignas(64) DrainNotice drain;
};

// Items of an environment's channels that wait for a later turn of the event loop.
struct TurnScheduler {
  using Clock = std::chrono::steady_clock;
  // Channels with waiting items, served in turn.
  std::deque<std::shared_ptr<CallbackChannel>> ready;
  // Channels whose kind sits out the rest of the turn.
  std::deque<std::shared_ptr<CallbackChannel>> resting;
  uint64_t turn = 0;                // turns of the event loop the scheduler has seen
  bool scheduled = false;           // a turn (setImmediate) is asked for
  bool stepping = false;            // a microtask to deliver the next waiting item is queued
  bool pumping = false;             // the loader's stepper is delivering (pumpNext)
  bool open = false;                // a share is open: it ends with the turn
  bool spent = false;               // the open share's time is up
  Clock::time_point share_start{};  // when the open share began
  // Ends a share whose turn nothing waits for (turn_watcher.h); null: every
  // share asks for its turn from script.
  TurnWatcher* watcher = nullptr;
  // The slots of channels whose deliveries emptied their queue this turn:
  // trimmed when it ends, once per turn whatever the number of items.
  std::vector<std::weak_ptr<vlox::ItemSlots>> trims;
};

struct EnvState;

void channelCall(Napi::Env env, Napi::Function fn, CallbackChannel* channel, Item* item);
using Tsfn = Napi::TypedThreadSafeFunction<CallbackChannel, Item, channelCall>;

class CallbackChannel : public std::enable_shared_from_this<CallbackChannel> {
 public:
  using Ptr = std::shared_ptr<CallbackChannel>;
  // A channel for `fn` (an empty function: items are only counted, as for the
  // leave notices a client watches without a script function). It holds the
  // event loop only while `join_state` says the client is joined or items wait.
  static std::shared_ptr<CallbackChannel> create(Napi::Env env, Napi::Function fn, const char* name,
                                                 std::shared_ptr<JoinState> join_state,
                                                 std::shared_ptr<EnvState> state, bool leave);
  CallbackChannel(const CallbackChannel&) = delete;
  CallbackChannel& operator=(const CallbackChannel&) = delete;
  // Script thread (the channel is only ever let go there).
  ~CallbackChannel();

  // Library thread. Makes an item and queues it without waiting; an item that
  // cannot be made or queued is dropped. Never throws.
  template <typename Make>
  void makeAndPost(Make make) noexcept {
    Item* item = nullptr;
    try {
      item = make();
    } catch (...) {
      return;
    }
    post(item);
  }

  // Script thread.
  void hold(Napi::Env env);  // holds the event loop
  // Lets the event loop go when the client is not joined and nothing waits.
  void releaseLoopIfIdle(Napi::Env env);
  // Gives the thread-safe function back; what was posted is still delivered,
  // then the script function is let go. Never throws: a slot's destructor
  // calls it.
  void close(Napi::Env env) noexcept;
  void arrive(Napi::Env env, Napi::Function fn, std::unique_ptr<Item> item);
  // Delivers the next waiting item (one turn of the scheduler).
  void deliverWaiting(Napi::Env env);
  // Environment teardown: waiting items are dropped.
  void dropWaiting(Napi::Env env);
  // A wake-up of a bound channel came: delivers its queued items.
  void wake(Napi::Env env, Napi::Function fn);
  // From now on the channel's items are kept within `bound` (once set, for good);
  // `kind` is the media kind's index (NodeClient::bindKind), whose drop notice
  // hears of drops that no item follows.
  void bind(std::shared_ptr<KindBound> bound, size_t kind);
  // From now on the channel's payloads are copied into Buffers of `pool` when it
  // has one of their size (script thread).
  void usePool(std::shared_ptr<FramePool> pool) { pool_ = std::move(pool); }
  // From now on the script function is a delivery function (internal_object.h):
  // it gets the item's stamp and the drops before it, and may rest the kind;
  // with `whole`, payloads may come as their whole ArrayBuffers.
  void passFacts(bool whole) {
    facts_ = true;
    whole_ = whole;
  }
  // From now on each delivery refills `stock`, whose Buffers the library's
  // thread fills for this channel (frame_stock.h; script thread).
  void useStock(std::shared_ptr<FrameStock> stock) { stock_ = std::move(stock); }
  // From now on the channel's small media items come in `slots`, which it
  // keeps while any of its items may be alive (script thread).
  void useSlots(std::shared_ptr<vlox::ItemSlots> slots) { slots_ = std::move(slots); }
  const std::shared_ptr<vlox::ItemSlots>& slots() const { return slots_; }
  // The environment is shutting down: the platform finalizes the function.
  bool environmentClosing() const noexcept;
  // The channel's kind sits out the rest of the turn (restKind).
  bool resting() const;

 private:
  CallbackChannel(std::shared_ptr<JoinState> join_state, std::shared_ptr<EnvState> state,
                  bool leave)
      : join_state_(std::move(join_state)), state_(std::move(state)), leave_(leave) {}
  using Queue = BoundedQueue<std::unique_ptr<Item>>;
  void post(Item* item) noexcept;
  void postBounded(Item* item) noexcept;
  // `counted`: the item came through the thread-safe function (posted_).
  // Answers whether a batch may go on after it (deliverRun).
  bool deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item> item, bool counted,
               long droppedBefore = 0);
  // Delivers the next waiting item, and for a batch delivery function the
  // items after it while a batch may go on; answers whether items still wait.
  // Deliveries from the scheduler run in `context` (null: the caller's).
  bool deliverRun(Napi::Env env, Napi::Function fn, napi_async_context context);
  // Puts the channel in the scheduler's turn, holding `fn` while it waits.
  void schedule(Napi::Env env, Napi::Function fn);
  void unschedule(Napi::Env env);
  // The platform has finalized the thread-safe function: every item posted has
  // been run.
  void finalized(napi_env env) noexcept;
  // Once the channel has delivered everything (its function is finalized and
  // nothing of it waits for a turn): tells the client's drain notice and lets
  // its async context go.
  void endIfDone(napi_env env) noexcept;
  // The channel's deliveries have emptied its queue: its slots are trimmed
  // when the turn ends, so that a burst's chunks go once it is delivered.
  void trimAtTurnEnd(Napi::Env env);

  // What was posted and is not delivered yet: posted_ less delivered_. Each
  // count is written by one side only, on a cache line of its own, so that a
  // flood of items does not move one line between the two threads per item.
  long outstanding() const { return posted_.load(std::memory_order_relaxed) - delivered_; }

  Tsfn tsfn_;
  // Items, or a bound channel's wake-ups, posted (less those whose post failed).
  alignas(64) std::atomic<long> posted_{0};
  // Script thread: those delivered, or dropped at delivery.
  alignas(64) long delivered_ = 0;
  std::shared_ptr<JoinState> join_state_;
  std::shared_ptr<EnvState> state_;
  const bool leave_;
  bool referenced_ = true;
  bool closing_ = false;
  bool facts_ = false;      // the script function is a delivery function
  bool whole_ = false;      // ... that takes payloads as whole ArrayBuffers
  bool batch_ = false;      // ... a batch delivery function
  bool lane_ = false;       // counted by the client's drain notice, until it ends
  bool finalized_ = false;  // the thread-safe function is gone
  // Declared before every member that holds items: it outlives them.
  std::shared_ptr<vlox::ItemSlots> slots_;
  uint64_t trim_turn_ = UINT64_MAX;  // the turn whose end trims the slots
  std::deque<std::unique_ptr<Item>> waiting_;
  napi_ref waiting_fn_ = nullptr;  // the script function, while items wait
  bool scheduled_ = false;         // the channel is in the scheduler's turn
  // The thread-safe function's async resource and a context of the same
  // resource, made with it, in which waiting items are delivered; until
  // endIfDone().
  napi_ref resource_ = nullptr;
  napi_async_context async_context_ = nullptr;
  // Set once on the script thread before `bounded_` is published.
  std::shared_ptr<KindBound> bound_;
  size_t kind_ = 0;
  std::unique_ptr<Queue> queue_;
  std::atomic<bool> bounded_{false};
  std::shared_ptr<FramePool> pool_;    // script thread only
  std::shared_ptr<FrameStock> stock_;  // script thread only
};

// The kind of `bound` sits out the rest of this turn: what of it is not
// delivered yet waits for the next turn of the event loop, as when the share's
// time is up, while the other kinds go on. The meeting layer asks for it once
// the kind's consumers are far enough behind.
void restKind(TurnScheduler& scheduler, KindBound& bound);

// Ends the share of a turn and starts delivering what waits: the script
// function behind the setImmediate that a share asks for once something must
// wait for the next turn (its time spent, a kind resting), so that the items
// resumed come after the script's immediates queued before it.
Napi::Value pumpTurn(const Napi::CallbackInfo& info);
// The loop is about to run its immediates, or to wait for I/O
// (turn_watcher.h): the turn ends here unless one was asked for from script,
// which ends it where it runs.
// Runs no script.
void endTurnFromLoop(TurnScheduler& scheduler);
// Delivers the next waiting item while the share lasts: the script function
// behind queueMicrotask.
Napi::Value pumpStep(const Napi::CallbackInfo& info);
// The same for the loader's stepper (script_helpers.h), a script loop that
// calls it from a microtask of its own per item: answers whether the stepper
// is to go on, that is whether the next step is asked for.
Napi::Value pumpNext(const Napi::CallbackInfo& info);

}  // namespace vlox_node
