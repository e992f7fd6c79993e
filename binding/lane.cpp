// Raw Node-API beside node-addon-api here: a lane may be destroyed by the
// platform's finalizer after its environment is gone, so its waiting reference
// is a plain napi_ref freed only on the script thread; posting is the C call so
// that it stays noexcept; and node-addon-api has no form of
// napi_fatal_exception.
#include "lane.h"

#include "node_client.h"

namespace vlox_node {

namespace {

using Clock = Pump::Clock;

// Script time a turn of the event loop spends on deliveries before the rest
// waits for the next turn.
constexpr auto kTurnBudget = std::chrono::milliseconds(10);
// A pause between deliveries longer than this means the loop did other work:
// a new share begins.
constexpr auto kBurstGap = std::chrono::milliseconds(1);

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

}  // namespace

void laneCall(Napi::Env env, Napi::Function fn, Lane* lane, Item* item) {
  std::unique_ptr<Item> owned(item);
  // At environment teardown the platform hands back queued items without an
  // environment; they are only freed.
  if (env == nullptr || lane == nullptr || owned == nullptr) return;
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
  owner.release();
  lane->settle(env);
  return lane;
}

void Lane::post(Item* item) noexcept {
  queued_.fetch_add(1, std::memory_order_relaxed);
  // The queue is unbounded, so a non-blocking post never fails for lack of
  // room; it fails only once the function is closing.
  if (napi_call_threadsafe_function(tsfn_, item, napi_tsfn_nonblocking) != napi_ok) {
    queued_.fetch_sub(1, std::memory_order_relaxed);
    delete item;
  }
}

void Lane::hold(Napi::Env env) {
  if (closing_ || referenced_) return;
  tsfn_.Ref(env);
  referenced_ = true;
}

void Lane::settle(Napi::Env env) {
  if (closing_ || !referenced_ || hold_->joined) return;
  if (queued_.load(std::memory_order_relaxed) != 0) return;
  tsfn_.Unref(env);
  referenced_ = false;
}

void Lane::close(Napi::Env env) {
  if (closing_) return;
  // Until it has delivered what was posted, a closing function holds the loop.
  if (!referenced_) tsfn_.Ref(env);
  referenced_ = true;
  closing_ = true;
  tsfn_.Release();
}

void Lane::arrive(Napi::Env env, Napi::Function fn, std::unique_ptr<Item> item) {
  Pump& pump = state_->pump;
  if (pump.ready.empty()) {
    const Clock::time_point now = Clock::now();
    if (now - pump.last_end > kBurstGap) pump.window_start = now;
    if (now - pump.window_start < kTurnBudget) {
      deliver(env, fn, std::move(item));
      pump.last_end = Clock::now();
      return;
    }
  }
  // The share of this turn is spent, or items already wait: this one waits
  // behind them, and the loop gets its turn first.
  if (waiting_.empty()) {
    if (!fn.IsEmpty() && waiting_fn_ == nullptr) napi_create_reference(env, fn, 1, &waiting_fn_);
    pump.ready.push_back(shared_from_this());
  }
  waiting_.push_back(std::move(item));
  askForTurn(env, pump);
}

void Lane::deliverWaiting(Napi::Env env) {
  if (waiting_.empty()) return;
  Napi::HandleScope scope(env);
  std::unique_ptr<Item> item = std::move(waiting_.front());
  waiting_.pop_front();
  Napi::Function fn;
  if (waiting_fn_ != nullptr) {
    napi_value value = nullptr;
    napi_get_reference_value(env, waiting_fn_, &value);
    fn = Napi::Function(env, value);
  }
  if (waiting_.empty()) {
    // Nothing waits: the lane no longer holds the script function.
    if (waiting_fn_ != nullptr) napi_delete_reference(env, waiting_fn_);
    waiting_fn_ = nullptr;
  } else {
    state_->pump.ready.push_back(shared_from_this());
  }
  deliver(env, fn, std::move(item));
}

bool Lane::environmentClosing() const { return state_->closing; }

void Lane::dropWaiting(Napi::Env env) {
  waiting_.clear();
  if (waiting_fn_ != nullptr) napi_delete_reference(env, waiting_fn_);
  waiting_fn_ = nullptr;
}

void Lane::deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item> item) {
  std::shared_ptr<Lane> self = shared_from_this();  // the script function may close it
  try {
    if (!fn.IsEmpty()) {
      Item* target = item.get();
      target->deliver(env, fn, item);
    }
  } catch (const Napi::Error& e) {
    // A script function that throws is an uncaught exception of the script
    // thread. Left pending, the platform would only warn about it for modules
    // of this Node-API version and drop it.
    napi_fatal_exception(env, e.Value());
  }
  item.reset();
  queued_.fetch_sub(1, std::memory_order_relaxed);
  if (leave_ && hold_->client != nullptr) hold_->client->leaveNoticed(env);
  settle(env);
}

Napi::Value pumpTurn(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Pump& pump = env.GetInstanceData<ModuleData>()->state->pump;
  pump.scheduled = false;
  const Clock::time_point start = Clock::now();
  while (!pump.ready.empty() && Clock::now() - start < kTurnBudget) {
    std::shared_ptr<Lane> lane = std::move(pump.ready.front());
    pump.ready.pop_front();
    lane->deliverWaiting(env);
  }
  pump.window_start = start;
  pump.last_end = Clock::now();
  if (!pump.ready.empty()) askForTurn(env, pump);
  return env.Undefined();
}

}  // namespace vlox_node
