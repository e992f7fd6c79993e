// The simulated stream: an Engine driven either by a thread of the stream's
// own or by vlox_poll. Pace maps stream time to wall time from the join on.
//
// The thread shares ownership of the Runner, and the Runner only refers to
// the process-wide state (never destroyed), so a thread still running at
// process exit touches nothing freed.
#include "stream.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "foreign_join.h"
#include "sim_clock.h"
#include "sim_engine.h"
#include "sim_meeting.h"
#include "sim_options.h"
#include "state.h"

namespace vloxsim {

namespace {

using Clock = std::chrono::steady_clock;

// Steps one poll reports at most, so that a poll after a long pause (or at
// pace 0) returns soon; the rest follows in the next polls.
constexpr int kStepsPerPoll = 1000;

// The join confirmation of a join the URL's `refuse` turns down.
constexpr int kRefusedConfirmation = 1;

class Runner {
 public:
  // `from`: the stream time at the join (sim_clock.h).
  Runner(Engine engine, double pace, int64_t from)
      : engine_(std::move(engine)), pace_(pace), from_(from), start_(Clock::now()) {}

  void runThread() {
    while (!engine_.done()) {
      const int64_t due = engine_.nextDue();
      std::unique_lock<std::mutex> lock(mutex_);
      if (pace_ > 0) wake_.wait_until(lock, wallTime(due), [this] { return stopped_; });
      if (stopped_) return;
      lock.unlock();
      engine_.step();
    }
  }

  void poll() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_ || polling_) return;  // a handler polling again gets nothing
      polling_ = true;
      poller_ = std::this_thread::get_id();
    }
    const int64_t now = streamNow();
    for (int i = 0; i < kStepsPerPoll && !engine_.done() && engine_.nextDue() <= now; ++i) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) break;
      }
      engine_.step();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    polling_ = false;
    wake_.notify_all();
  }

  // Once it returns, no step runs or starts, unless it was called from the
  // step's own thread.
  void stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stopped_ = true;
    wake_.notify_all();
    if (polling_ && poller_ != std::this_thread::get_id())
      wake_.wait(lock, [this] { return !polling_; });
  }

 private:
  int64_t streamNow() const {
    if (pace_ <= 0) return Engine::kNever;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
    return from_ + static_cast<int64_t>(ms * pace_);
  }

  Clock::time_point wallTime(int64_t stream_ms) const {
    const double ms = static_cast<double>(stream_ms - from_) / pace_;
    if (ms > 1e12) return Clock::time_point::max();
    return start_ + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double, std::milli>(ms));
  }

  Engine engine_;  // used by the thread, or by the one poll in progress
  const double pace_;
  const int64_t from_;
  const Clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  bool polling_ = false;
  std::thread::id poller_;
};

class SimStream final : public Stream {
 public:
  SimStream(std::shared_ptr<Runner> runner, bool own_thread)
      : runner_(std::move(runner)), own_thread_(own_thread) {
    if (own_thread) thread_ = std::thread([r = runner_] { r->runThread(); });
  }
  ~SimStream() override { stop(); }
  SimStream(const SimStream&) = delete;
  SimStream& operator=(const SimStream&) = delete;

  void stop() override {
    runner_->stop();
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();  // it returns from its step and sees the stop
    else
      thread_.join();
  }

  // A stream with a thread of its own is stepped by that thread alone: a poll
  // reports only what the control interface queued for it.
  void poll() override {
    if (!own_thread_) runner_->poll();
  }

 private:
  std::shared_ptr<Runner> runner_;
  const bool own_thread_;
  std::mutex thread_mutex_;
  std::thread thread_;
};

}  // namespace

bool acceptsStreamUrl(const std::string& url) {
  return !isSimUrl(url) || parseSimUrl(url).has_value();
}

std::shared_ptr<Stream> startStream(vlox_csdk* handle, const JoinRequest& join) {
  const std::optional<SimOptions> options = parseSimUrl(join.url);
  if (!options) {
    noteForeignJoin(join.url);
    return nullptr;
  }
  std::weak_ptr<Handle> target;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    target = findHandle(s, handle);
  }
  if (target.expired()) return nullptr;
  Script script = makeScript(*options);
  const double now_ms =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const int64_t from = meetingTimeAtJoin(*options, now_ms, script.length_ms);
  SessionFacts facts;
  facts.session_id = script.session_id;
  facts.stream_id = join.stream_id;
  facts.meeting_id = join.meeting_id;
  facts.stat_time = options->start_ms >= 0 ? static_cast<int>(options->start_ms / 1000)
                                           : static_cast<int>(std::time(nullptr));
  // One meeting is the same two first strings and URL.
  const std::string key = join.meeting_id + '\n' + join.stream_id + '\n' + join.url;
  Admission a = admit(key, *options, std::move(script), std::move(facts), from);
  Engine engine = a.refused ? Engine(handle, std::move(target), kRefusedConfirmation)
                            : Engine(handle, std::move(target), std::move(a.meeting),
                                     options->reason, a.start_ms);
  auto runner = std::make_shared<Runner>(std::move(engine), options->pace, a.start_ms);
  return std::make_shared<SimStream>(std::move(runner), !options->poll);
}

}  // namespace vloxsim
