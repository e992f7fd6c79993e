// Raw Node-API beside node-addon-api here: a channel may be destroyed by the
// platform's finalizer after its environment is gone, so its waiting reference
// is a plain napi_ref freed only on the script thread; posting is the C call so
// that it stays noexcept; and node-addon-api has no form of
// napi_fatal_exception.
#include "callback_channel.h"

#include <iterator>
#include <new>
#include <optional>

#include "internal_object.h"
#include "node_client.h"

namespace vlox_node {

namespace {

using Clock = TurnScheduler::Clock;

// Time of a turn of the event loop that deliveries, and the work they leave
// for before the next one, may take before the rest waits for the next turn.
constexpr auto kTurnBudget = std::chrono::milliseconds(10);

// The largest item a batch delivery function is handed back to back with the
// next one: a larger one ends the run (callback_channel.h), so that items of
// video's sizes are not made and queued ahead of their readers many at a time.
constexpr size_t kBatchItemBytes = 16 * 1024;

// The turn that ends the open share, asked for from script: something waits
// for it (the share spent, a kind resting).
void askForTurn(Napi::Env env, TurnScheduler& scheduler) {
  if (scheduler.scheduled) return;
  ModuleData* data = env.GetInstanceData<ModuleData>();
  try {
    data->set_immediate.Value().Call({data->pump_turn.Value()});
    scheduler.scheduled = true;
  } catch (const Napi::Error&) {
    // The environment is ending: nothing more is delivered.
  }
}

// The end of the open share's turn is to be seen, whether or not anything
// waits for it: by the loop's watcher where its handles run, else from script.
void watchTurnEnd(Napi::Env env, TurnScheduler& scheduler) {
  if (scheduler.watcher == nullptr || !scheduler.watcher->start()) askForTurn(env, scheduler);
}

// The turn has ended: a new share begins with the next delivery, the kinds
// that sat out the last one come first, and the slots whose deliveries
// emptied their queue are trimmed. Runs no script: the lists stay as they are
// while they are walked.
void endTurn(TurnScheduler& scheduler) {
  if (scheduler.watcher != nullptr) scheduler.watcher->stop();
  scheduler.open = false;
  scheduler.spent = false;
  ++scheduler.turn;
  scheduler.ready.insert(scheduler.ready.begin(),
                         std::make_move_iterator(scheduler.resting.begin()),
                         std::make_move_iterator(scheduler.resting.end()));
  scheduler.resting.clear();
  for (const std::weak_ptr<vlox::ItemSlots>& weak : scheduler.trims)
    if (std::shared_ptr<vlox::ItemSlots> slots = weak.lock()) slots->trim();
  scheduler.trims.clear();
}

// A microtask for the next waiting item, queued behind what the last delivery
// left to run. The loader's stepper, a script loop, takes one microtask per
// item far more cheaply than a queueMicrotask() from here; while it runs it
// goes on by itself when asked (pumpNext). Loaded without its loader, the
// module queues its own.
void askForStep(Napi::Env env, TurnScheduler& scheduler) {
  if (scheduler.stepping) return;
  if (scheduler.pumping) {
    scheduler.stepping = true;
    return;
  }
  ModuleData* data = env.GetInstanceData<ModuleData>();
  try {
    if (!data->stepper.IsEmpty())
      data->stepper.Value().Call({});
    else
      data->queue_microtask.Value().Call({data->pump_step.Value()});
    scheduler.stepping = true;
  } catch (const Napi::Error&) {
    // As above.
  }
}

// Whether the share of this turn leaves room for a delivery now. The first
// delivery after a turn opens a share and watches for the end of its turn, so
// that everything from then on, deliveries and what runs between them, is
// spent from it; once it is spent, the next turn is asked for.
bool mayDeliver(Napi::Env env, TurnScheduler& scheduler) {
  const Clock::time_point now = Clock::now();
  if (!scheduler.open) {
    scheduler.open = true;
    scheduler.share_start = now;
    watchTurnEnd(env, scheduler);
  }
  if (!scheduler.spent && now - scheduler.share_start < kTurnBudget) return true;
  // What waits from now on is delivered from the next turn's share.
  scheduler.spent = true;
  askForTurn(env, scheduler);
  return false;
}

// Delivers the next waiting item if the share leaves room, and asks for the
// step after it. Once the share is spent the turn asked for goes on.
void step(Napi::Env env, TurnScheduler& scheduler) {
  // A channel whose kind sits out the rest of the turn waits for the next one.
  while (!scheduler.ready.empty() && scheduler.ready.front()->resting()) {
    scheduler.resting.push_back(std::move(scheduler.ready.front()));
    scheduler.ready.pop_front();
  }
  if (!scheduler.resting.empty()) askForTurn(env, scheduler);
  if (scheduler.ready.empty() || !mayDeliver(env, scheduler)) return;
  std::shared_ptr<CallbackChannel> channel = std::move(scheduler.ready.front());
  scheduler.ready.pop_front();
  channel->deliverWaiting(env);
  if (!scheduler.ready.empty()) askForStep(env, scheduler);
}

// A delivery from the scheduler runs in the async context of the channel (see
// callback_channel.h), not in that of the delivery or turn that asked for it.
class ContextScope {
 public:
  ContextScope(napi_env env, napi_async_context context) : env_(env) {
    if (context != nullptr && napi_open_callback_scope(env, nullptr, context, &scope_) != napi_ok)
      scope_ = nullptr;
  }
  ~ContextScope() {
    if (scope_ != nullptr) napi_close_callback_scope(env_, scope_);
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  napi_env env_;
  napi_callback_scope scope_ = nullptr;
};

}  // namespace

void channelCall(Napi::Env env, Napi::Function fn, CallbackChannel* channel, Item* item) {
  std::unique_ptr<Item> owned(item);
  // At environment teardown the platform hands back queued items without an
  // environment; they are only freed.
  if (env == nullptr || channel == nullptr) return;
  // A bound channel posts no items, only wake-ups (null).
  if (owned == nullptr)
    channel->wake(env, fn);
  else
    channel->arrive(env, fn, std::move(owned));
}

std::shared_ptr<CallbackChannel> CallbackChannel::create(Napi::Env env, Napi::Function fn,
                                                         const char* name,
                                                         std::shared_ptr<JoinState> join_state,
                                                         std::shared_ptr<EnvState> state,
                                                         bool leave) {
  std::shared_ptr<CallbackChannel> channel(
      new CallbackChannel(std::move(join_state), std::move(state), leave));
  // The thread-safe function owns the channel too: its calls use it until the
  // platform finalizes it.
  auto owner = std::make_unique<std::shared_ptr<CallbackChannel>>(channel);
  auto finalize = [](Napi::Env e, std::shared_ptr<CallbackChannel>* self, CallbackChannel*) {
    (*self)->finalized(e);
    delete self;
  };
  // One resource for both: the script sees the same executionAsyncResource()
  // (where AsyncLocalStorage keeps its store) whichever road an item takes.
  Napi::Object resource = Napi::Object::New(env);
  if (fn.IsEmpty())
    channel->tsfn_ = Tsfn::New(env, resource, name, 0, 1, channel.get(), finalize, owner.get());
  else
    channel->tsfn_ = Tsfn::New(env, fn, resource, name, 0, 1, channel.get(), finalize, owner.get());
  static_cast<void>(owner.release());  // the thread-safe function's finalizer deletes it
  channel->batch_ = !fn.IsEmpty() && isBatchDelivery(env, fn);
  // Without them (no memory), waiting items run in the context that asked for them.
  if (napi_create_reference(env, resource, 1, &channel->resource_) == napi_ok &&
      napi_async_init(env, resource, Napi::String::New(env, name), &channel->async_context_) !=
          napi_ok)
    channel->async_context_ = nullptr;
  channel->lane_ = channel->join_state_->drain.laneOpened();
  channel->releaseLoopIfIdle(env);
  return channel;
}

CallbackChannel::~CallbackChannel() {
  // The items freed from here on, by the members below or by the platform
  // after the finalizer, give their slots back one by one.
  if (slots_) slots_->stopBatching();
}

void CallbackChannel::finalized(napi_env env) noexcept {
  finalized_ = true;
  endIfDone(env);
}

void CallbackChannel::endIfDone(napi_env env) noexcept {
  if (!finalized_ || scheduled_) return;
  if (async_context_ != nullptr) napi_async_destroy(env, async_context_);
  async_context_ = nullptr;
  if (resource_ != nullptr) napi_delete_reference(env, resource_);
  resource_ = nullptr;
  if (!lane_) return;
  lane_ = false;
  join_state_->drain.laneDone(env);
}

void CallbackChannel::post(Item* item) noexcept {
  // Inside the core's invocation, so the stamp is that of the join whose
  // stream the library reported the leave for.
  if (leave_) item->stampJoin(join_state_->joins.load());
  item->sequence = join_state_->posted.fetch_add(1, std::memory_order_relaxed) + 1;
  if (bounded_.load(std::memory_order_acquire)) {
    postBounded(item);
    return;
  }
  posted_.fetch_add(1, std::memory_order_relaxed);
  // The queue is unbounded, so a non-blocking post never fails for lack of
  // room; it fails only once the function is closing.
  if (napi_call_threadsafe_function(tsfn_, item, napi_tsfn_nonblocking) != napi_ok) {
    posted_.fetch_sub(1, std::memory_order_relaxed);
    delete item;
  }
}

void CallbackChannel::postBounded(Item* item) noexcept {
  std::unique_ptr<Item> owned(item);
  const size_t bytes = owned->payloadBytes();
  bool wake = false;
  try {
    wake = queue_->push(std::move(owned), bytes);
  } catch (...) {
    return;  // no memory for the queue's entry: the item is dropped
  }
  if (!wake) return;
  posted_.fetch_add(1, std::memory_order_relaxed);
  if (napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking) != napi_ok) {
    // The function is closing: nothing will take what is queued.
    posted_.fetch_sub(1, std::memory_order_relaxed);
    queue_->clear();
  }
}

void CallbackChannel::bind(std::shared_ptr<KindBound> bound, size_t kind) {
  if (bounded_.load(std::memory_order_relaxed)) return;
  bound_ = std::move(bound);
  kind_ = kind;
  queue_ = std::make_unique<Queue>(*bound_);
  bounded_.store(true, std::memory_order_release);
}

void CallbackChannel::hold(Napi::Env env) {
  if (closing_ || referenced_) return;
  tsfn_.Ref(env);
  referenced_ = true;
}

void CallbackChannel::releaseLoopIfIdle(Napi::Env env) {
  if (closing_ || !referenced_ || join_state_->joined) return;
  if (outstanding() != 0) return;
  if (queue_ && !queue_->empty()) return;
  tsfn_.Unref(env);
  referenced_ = false;
}

void CallbackChannel::close(Napi::Env env) noexcept {
  if (closing_) return;
  // Until it has delivered what was posted, a closing function holds the loop.
  // The C call: the wrapper's Ref() throws when it fails, and this runs in a
  // slot's destructor.
  if (!referenced_) napi_ref_threadsafe_function(env, tsfn_);
  referenced_ = true;
  closing_ = true;
  tsfn_.Release();
}

void CallbackChannel::arrive(Napi::Env env, Napi::Function fn, std::unique_ptr<Item> item) {
  TurnScheduler& scheduler = state_->scheduler;
  if (!scheduled_ && scheduler.ready.empty() && !resting() && mayDeliver(env, scheduler)) {
    deliver(env, fn, std::move(item), true);
    if (outstanding() == 0) trimAtTurnEnd(env);
    return;
  }
  // The share of this turn is spent, or items already wait: this one waits
  // behind them, and the loop gets its turn first.
  waiting_.push_back(std::move(item));
  schedule(env, fn);
}

void CallbackChannel::wake(Napi::Env env, Napi::Function fn) {
  ++delivered_;
  TurnScheduler& scheduler = state_->scheduler;
  if (scheduled_) return;  // the scheduler serves the channel already
  if (scheduler.ready.empty() && !resting() && mayDeliver(env, scheduler)) {
    // One item now (a batch delivery function: a run of them); the rest one at
    // a time from the scheduler, so that what this one leaves to run comes
    // first.
    if (!deliverRun(env, fn, nullptr)) {
      trimAtTurnEnd(env);
      releaseLoopIfIdle(env);
      return;
    }
  }
  schedule(env, fn);
}

void CallbackChannel::schedule(Napi::Env env, Napi::Function fn) {
  TurnScheduler& scheduler = state_->scheduler;
  if (!scheduled_) {
    if (!fn.IsEmpty() && waiting_fn_ == nullptr) napi_create_reference(env, fn, 1, &waiting_fn_);
    scheduler.ready.push_back(shared_from_this());
    scheduled_ = true;
  }
  // A spent share delivers nothing more: the turn asked for steps on.
  if (!scheduler.spent) askForStep(env, scheduler);
}

void CallbackChannel::unschedule(Napi::Env env) {
  scheduled_ = false;
  // Nothing waits: the channel no longer holds the script function.
  if (waiting_fn_ != nullptr) napi_delete_reference(env, waiting_fn_);
  waiting_fn_ = nullptr;
}

void CallbackChannel::deliverWaiting(Napi::Env env) {
  if (!scheduled_) return;
  Napi::HandleScope scope(env);
  Napi::Function fn;
  if (waiting_fn_ != nullptr) {
    napi_value value = nullptr;
    napi_get_reference_value(env, waiting_fn_, &value);
    fn = Napi::Function(env, value);
  }
  if (deliverRun(env, fn, async_context_)) {
    state_->scheduler.ready.push_back(shared_from_this());
    return;
  }
  unschedule(env);
  trimAtTurnEnd(env);
  releaseLoopIfIdle(env);
  endIfDone(env);
}

bool CallbackChannel::deliverRun(Napi::Env env, Napi::Function fn, napi_async_context context) {
  TurnScheduler& scheduler = state_->scheduler;
  // Opened with the first delivery, closed after the last of the run.
  std::optional<ContextScope> scope;
  for (;;) {
    std::unique_ptr<Item> item;
    bool counted = false;
    long dropped = 0;
    bool more = false;
    if (!waiting_.empty()) {
      // Items that came through the thread-safe function go first: they were
      // posted before the channel had a bound.
      item = std::move(waiting_.front());
      waiting_.pop_front();
      counted = true;
      more = !waiting_.empty() || queue_ != nullptr;
    } else if (queue_) {
      queue_->pop(item, dropped, more);
    }
    const bool small = !item || item->payloadBytes() <= kBatchItemBytes;
    bool goOn = true;
    if (item || dropped > 0) {
      if (context != nullptr && !scope) scope.emplace(env, context);
      goOn = deliver(env, fn, std::move(item), counted, dropped);
    }
    if (!more) return false;
    if (!batch_ || !goOn || !small || resting() || !mayDeliver(env, scheduler)) return true;
  }
}

void CallbackChannel::trimAtTurnEnd(Napi::Env env) {
  TurnScheduler& scheduler = state_->scheduler;
  if (!slots_ || trim_turn_ == scheduler.turn) return;
  // Chunks within what the slots keep anyway are never let go: no turn for them.
  if (slots_->chunkBytes() <= vlox::ItemSlots::kKeepBytes) return;
  try {
    scheduler.trims.push_back(slots_);
  } catch (const std::bad_alloc&) {
    return;  // the next delivery run asks again
  }
  trim_turn_ = scheduler.turn;
  watchTurnEnd(env, scheduler);
}

bool CallbackChannel::environmentClosing() const noexcept { return state_->closing; }

void CallbackChannel::dropWaiting(Napi::Env env) {
  waiting_.clear();
  if (queue_) queue_->clear();
  unschedule(env);
  endIfDone(env);
}

bool CallbackChannel::deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item> item,
                              bool counted, long droppedBefore) {
  // The channel outlives the script function, which may replace or close it:
  // a call of the thread-safe function runs while the function owns the
  // channel (arrive, wake), and the scheduler's step holds the channel it
  // serves (deliverWaiting).
  const uint64_t join = item ? item->join() : 0;
  bool goOn = true;
  try {
    if (!fn.IsEmpty() && item) {
      DeliveryFacts facts{droppedBefore, false, false, whole_};
      if (facts_) item->facts = &facts;
      // Before the script function runs: the library's thread finds Buffers
      // ready while it does.
      if (stock_) stock_->refill(env);
      Item* target = item.get();
      target->deliver(env, fn, item, pool_.get());
      if (item) item->facts = nullptr;
      // Its consumers are far enough behind: the kind waits for the next turn.
      if (facts.rest && bound_ && bound_->roomToRest()) restKind(state_->scheduler, *bound_);
      goOn = !facts.rest && !facts.pace;
    } else if (!item && droppedBefore > 0 && join_state_->client != nullptr) {
      // Drops with no item after them: the kind's notice hears of them now.
      join_state_->client->dropNoticed(env, kind_, droppedBefore);
    }
  } catch (const Napi::Error& e) {
    // A script function that throws is an uncaught exception of the script
    // thread. Left pending, the platform would only warn about it for modules
    // of this Node-API version and drop it.
    napi_fatal_exception(env, e.Value());
    goOn = false;
  }
  item.reset();
  // Buffers that came back to a closed pool meanwhile are let go here.
  if (pool_) pool_->sweep(env);
  if (counted) ++delivered_;
  // After the script function: a script that joined again from it keeps the
  // hold of that join, which this notice does not end.
  if (leave_ && join_state_->client != nullptr) join_state_->client->leaveNoticed(env, join);
  releaseLoopIfIdle(env);
  return goOn;
}

void restKind(TurnScheduler& scheduler, KindBound& bound) { bound.rest_turn = scheduler.turn; }

bool CallbackChannel::resting() const {
  return bound_ && bound_->rest_turn == state_->scheduler.turn;
}

Napi::Value pumpTurn(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  TurnScheduler& scheduler = env.GetInstanceData<ModuleData>()->state->scheduler;
  scheduler.scheduled = false;
  endTurn(scheduler);
  step(env, scheduler);
  return env.Undefined();
}

void endTurnFromLoop(TurnScheduler& scheduler) {
  // A turn asked for from script ends the share where it runs, after the
  // script's immediates queued before it: the items it resumes keep their
  // place among them.
  if (scheduler.scheduled) return;
  endTurn(scheduler);
}

Napi::Value pumpStep(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  TurnScheduler& scheduler = env.GetInstanceData<ModuleData>()->state->scheduler;
  scheduler.stepping = false;
  step(env, scheduler);
  return env.Undefined();
}

Napi::Value pumpNext(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  TurnScheduler& scheduler = env.GetInstanceData<ModuleData>()->state->scheduler;
  scheduler.stepping = false;
  struct Pumping {
    bool& on;
    explicit Pumping(bool& b) : on(b) { on = true; }
    ~Pumping() { on = false; }
  } pumping(scheduler.pumping);
  step(env, scheduler);
  return Napi::Boolean::New(env, scheduler.stepping);
}

}  // namespace vlox_node
