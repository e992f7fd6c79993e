// Raw Node-API beside node-addon-api here: a lane may be destroyed by the
// platform's finalizer after its environment is gone, so its waiting reference
// is a plain napi_ref freed only on the script thread; posting is the C call so
// that it stays noexcept; and node-addon-api has no form of
// napi_fatal_exception.
#include "lane.h"

#include <iterator>

#include "node_client.h"

namespace vlox_node {

namespace {

using Clock = Pump::Clock;

// Time of a turn of the event loop that deliveries, and the work they leave
// for before the next one, may take before the rest waits for the next turn.
constexpr auto kTurnBudget = std::chrono::milliseconds(10);

// The turn that ends the open share.
void askForTurn(Napi::Env env, Pump& pump) {
  if (pump.scheduled) return;
  ModuleData* data = env.GetInstanceData<ModuleData>();
  try {
    data->set_immediate.Value().Call({data->pump_turn.Value()});
    pump.scheduled = true;
  } catch (const Napi::Error&) {
    // The environment is ending: nothing more is delivered.
  }
}

// A microtask for the next waiting item, queued behind what the last delivery
// left to run.
void askForStep(Napi::Env env, Pump& pump) {
  if (pump.stepping) return;
  ModuleData* data = env.GetInstanceData<ModuleData>();
  try {
    data->queue_microtask.Value().Call({data->pump_step.Value()});
    pump.stepping = true;
  } catch (const Napi::Error&) {
    // As above.
  }
}

// Whether the share of this turn leaves room for a delivery now. The first
// delivery after a turn opens a share and asks for the turn that ends it, so
// that everything from then on, deliveries and what runs between them, is
// spent from it.
bool mayDeliver(Napi::Env env, Pump& pump) {
  const Clock::time_point now = Clock::now();
  if (!pump.open) {
    pump.open = true;
    pump.share_start = now;
    askForTurn(env, pump);
  }
  return now - pump.share_start < kTurnBudget;
}

// Delivers the next waiting item if the share leaves room, and asks for the
// step after it. Once the share is spent the turn asked for goes on.
void step(Napi::Env env, Pump& pump) {
  // A lane whose kind sits out the rest of the turn waits for the next one.
  while (!pump.ready.empty() && pump.ready.front()->resting()) {
    pump.resting.push_back(std::move(pump.ready.front()));
    pump.ready.pop_front();
  }
  if (!pump.resting.empty()) askForTurn(env, pump);
  if (pump.ready.empty() || !mayDeliver(env, pump)) return;
  std::shared_ptr<Lane> lane = std::move(pump.ready.front());
  pump.ready.pop_front();
  lane->deliverWaiting(env);
  if (!pump.ready.empty()) askForStep(env, pump);
}

}  // namespace

void laneCall(Napi::Env env, Napi::Function fn, Lane* lane, Item* item) {
  std::unique_ptr<Item> owned(item);
  // At environment teardown the platform hands back queued items without an
  // environment; they are only freed.
  if (env == nullptr || lane == nullptr) return;
  // A bound lane posts no items, only wake-ups (null).
  if (owned == nullptr)
    lane->wake(env, fn);
  else
    lane->arrive(env, fn, std::move(owned));
}

std::shared_ptr<Lane> Lane::create(Napi::Env env, Napi::Function fn, const char* name,
                                   std::shared_ptr<Hold> hold, std::shared_ptr<EnvState> state,
                                   bool leave) {
  std::shared_ptr<Lane> lane(new Lane(std::move(hold), std::move(state), leave));
  // The thread-safe function owns the lane too: its calls use it until the
  // platform finalizes it.
  auto owner = std::make_unique<std::shared_ptr<Lane>>(lane);
  auto finalize = [](Napi::Env, std::shared_ptr<Lane>* self, Lane*) { delete self; };
  if (fn.IsEmpty())
    lane->tsfn_ = Tsfn::New(env, name, 0, 1, lane.get(), finalize, owner.get());
  else
    lane->tsfn_ = Tsfn::New(env, fn, name, 0, 1, lane.get(), finalize, owner.get());
  static_cast<void>(owner.release());  // the thread-safe function's finalizer deletes it
  lane->settle(env);
  return lane;
}

void Lane::post(Item* item) noexcept {
  // Inside the core's invocation, so the stamp is that of the join whose
  // stream the library reported the leave for.
  if (leave_) item->stampJoin(hold_->joins.load());
  item->sequence = hold_->posted.fetch_add(1, std::memory_order_relaxed) + 1;
  if (bounded_.load(std::memory_order_acquire)) {
    postBounded(item);
    return;
  }
  queued_.fetch_add(1, std::memory_order_relaxed);
  // The queue is unbounded, so a non-blocking post never fails for lack of
  // room; it fails only once the function is closing.
  if (napi_call_threadsafe_function(tsfn_, item, napi_tsfn_nonblocking) != napi_ok) {
    queued_.fetch_sub(1, std::memory_order_relaxed);
    delete item;
  }
}

void Lane::postBounded(Item* item) noexcept {
  std::unique_ptr<Item> owned(item);
  const size_t bytes = owned->payloadBytes();
  bool wake = false;
  try {
    wake = queue_->push(std::move(owned), bytes);
  } catch (...) {
    return;  // no memory for the queue's entry: the item is dropped
  }
  if (!wake) return;
  queued_.fetch_add(1, std::memory_order_relaxed);
  if (napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking) != napi_ok) {
    // The function is closing: nothing will take what is queued.
    queued_.fetch_sub(1, std::memory_order_relaxed);
    queue_->clear();
  }
}

void Lane::bind(std::shared_ptr<KindBound> bound, size_t kind) {
  if (bounded_.load(std::memory_order_relaxed)) return;
  bound_ = std::move(bound);
  kind_ = kind;
  queue_ = std::make_unique<Queue>(*bound_);
  bounded_.store(true, std::memory_order_release);
}

void Lane::hold(Napi::Env env) {
  if (closing_ || referenced_) return;
  tsfn_.Ref(env);
  referenced_ = true;
}

void Lane::settle(Napi::Env env) {
  if (closing_ || !referenced_ || hold_->joined) return;
  if (queued_.load(std::memory_order_relaxed) != 0) return;
  if (queue_ && !queue_->empty()) return;
  tsfn_.Unref(env);
  referenced_ = false;
}

void Lane::close(Napi::Env env) noexcept {
  if (closing_) return;
  // Until it has delivered what was posted, a closing function holds the loop.
  // The C call: the wrapper's Ref() throws when it fails, and this runs in a
  // slot's destructor.
  if (!referenced_) napi_ref_threadsafe_function(env, tsfn_);
  referenced_ = true;
  closing_ = true;
  tsfn_.Release();
}

void Lane::arrive(Napi::Env env, Napi::Function fn, std::unique_ptr<Item> item) {
  Pump& pump = state_->pump;
  if (!scheduled_ && pump.ready.empty() && !resting() && mayDeliver(env, pump)) {
    deliver(env, fn, std::move(item), true);
    return;
  }
  // The share of this turn is spent, or items already wait: this one waits
  // behind them, and the loop gets its turn first.
  waiting_.push_back(std::move(item));
  schedule(env, fn);
}

void Lane::wake(Napi::Env env, Napi::Function fn) {
  queued_.fetch_sub(1, std::memory_order_relaxed);
  Pump& pump = state_->pump;
  if (scheduled_) return;  // the pump serves the lane already
  if (pump.ready.empty() && !resting() && mayDeliver(env, pump)) {
    // One item now; the rest one at a time from the pump, so that what this
    // one leaves to run comes first.
    std::unique_ptr<Item> item;
    long dropped = 0;
    bool more = false;
    const bool got = queue_->pop(item, dropped, more);
    if (got || dropped > 0) deliver(env, fn, std::move(item), false, dropped);
    if (!more) {
      settle(env);
      return;
    }
  }
  schedule(env, fn);
}

void Lane::schedule(Napi::Env env, Napi::Function fn) {
  Pump& pump = state_->pump;
  if (!scheduled_) {
    if (!fn.IsEmpty() && waiting_fn_ == nullptr) napi_create_reference(env, fn, 1, &waiting_fn_);
    pump.ready.push_back(shared_from_this());
    scheduled_ = true;
  }
  askForStep(env, pump);
}

void Lane::unschedule(Napi::Env env) {
  scheduled_ = false;
  // Nothing waits: the lane no longer holds the script function.
  if (waiting_fn_ != nullptr) napi_delete_reference(env, waiting_fn_);
  waiting_fn_ = nullptr;
}

void Lane::deliverWaiting(Napi::Env env) {
  if (!scheduled_) return;
  Napi::HandleScope scope(env);
  Napi::Function fn;
  if (waiting_fn_ != nullptr) {
    napi_value value = nullptr;
    napi_get_reference_value(env, waiting_fn_, &value);
    fn = Napi::Function(env, value);
  }
  std::unique_ptr<Item> item;
  bool counted = false;
  long dropped = 0;
  bool more = false;
  if (!waiting_.empty()) {
    // Items that came through the thread-safe function go first: they were
    // posted before the lane had a bound.
    item = std::move(waiting_.front());
    waiting_.pop_front();
    counted = true;
    more = !waiting_.empty() || queue_ != nullptr;
  } else if (queue_) {
    queue_->pop(item, dropped, more);
  }
  if (more)
    state_->pump.ready.push_back(shared_from_this());
  else
    unschedule(env);
  if (item || dropped > 0) deliver(env, fn, std::move(item), counted, dropped);
  if (!more) settle(env);
}

bool Lane::environmentClosing() const noexcept { return state_->closing; }

void Lane::dropWaiting(Napi::Env env) {
  waiting_.clear();
  if (queue_) queue_->clear();
  unschedule(env);
}

void Lane::deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item> item, bool counted,
                   long droppedBefore) {
  std::shared_ptr<Lane> self = shared_from_this();  // the script function may close it
  if (bound_) bound_->reported += droppedBefore;
  const uint64_t join = item ? item->join() : 0;
  try {
    if (!fn.IsEmpty() && item) {
      struct Delivering {
        KindBound* bound;
        explicit Delivering(KindBound* b) : bound(b) {
          if (bound) bound->delivering = true;
        }
        ~Delivering() {
          if (bound) bound->delivering = false;
        }
      } delivering(bound_.get());
      // The stamp is readable from the script function (sequence.h); a poll()
      // inside it may deliver others meanwhile.
      struct Stamp {
        Hold& hold;
        uint64_t outer;
        Stamp(Hold& h, uint64_t now) : hold(h), outer(h.delivering) { hold.delivering = now; }
        ~Stamp() { hold.delivering = outer; }
      } stamp(*hold_, item->sequence);
      Item* target = item.get();
      target->deliver(env, fn, item, pool_.get());
    } else if (!item && droppedBefore > 0 && hold_->client != nullptr) {
      // Drops with no item after them: the kind's notice hears of them now.
      hold_->client->dropNoticed(env, kind_);
    }
  } catch (const Napi::Error& e) {
    // A script function that throws is an uncaught exception of the script
    // thread. Left pending, the platform would only warn about it for modules
    // of this Node-API version and drop it.
    napi_fatal_exception(env, e.Value());
  }
  item.reset();
  if (counted) queued_.fetch_sub(1, std::memory_order_relaxed);
  // After the script function: a script that joined again from it keeps the
  // hold of that join, which this notice does not end.
  if (leave_ && hold_->client != nullptr) hold_->client->leaveNoticed(env, join);
  settle(env);
}

void restKind(Pump& pump, KindBound& bound) { bound.rest_turn = pump.turn; }

bool Lane::resting() const { return bound_ && bound_->rest_turn == state_->pump.turn; }

Napi::Value pumpTurn(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Pump& pump = env.GetInstanceData<ModuleData>()->state->pump;
  pump.scheduled = false;
  pump.open = false;  // the loop has turned: a new share begins
  ++pump.turn;        // and the kinds that sat out the last one come first
  pump.ready.insert(pump.ready.begin(), std::make_move_iterator(pump.resting.begin()),
                    std::make_move_iterator(pump.resting.end()));
  pump.resting.clear();
  step(env, pump);
  return env.Undefined();
}

Napi::Value pumpStep(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Pump& pump = env.GetInstanceData<ModuleData>()->state->pump;
  pump.stepping = false;
  step(env, pump);
  return env.Undefined();
}

}  // namespace vlox_node
