// The control interface of vloxsim.h: injections, the call log, callbacks fired
// on demand and floods of media payloads.
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <thread>

#include "meeting/sim_meeting.h"
#include "meeting/stream.h"
#include "report_first.h"
#include "state.h"

namespace vloxsim {

namespace {

// One long-lived thread of the library's on which fired callbacks run.
class Dispatcher {
 public:
  // Runs the task on the dispatch thread and waits for it; tasks run one at a time in the order
  // queued. It must not be called from a task, because the one thread would then wait for itself.
  // An exception thrown by the task comes out of done.get() here.
  void run(std::function<void()> task) {
    std::packaged_task<void()> job(std::move(task));
    auto done = job.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Started by the first task, and tested under the lock so that two first callers cannot
      // start two threads.
      if (!thread_started_) {
        std::thread([this] { loop(); }).detach();
        thread_started_ = true;
      }
      queue_.push_back(std::move(job));
    }
    ready_.notify_one();
    done.get();
  }

 private:
  void loop() {
    for (;;) {
      std::packaged_task<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs without the lock, so other threads can queue tasks meanwhile.
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::packaged_task<void()>> queue_;
  bool thread_started_ = false;
};

Dispatcher& dispatcher() {
  static Dispatcher* d = new Dispatcher;  // its thread outlives static destruction
  return *d;
}

// `threads` holds the floods not yet joined by waitFloods(); `mutex` guards both vectors.
struct Floods {
  std::mutex mutex;
  std::vector<std::thread> threads;
  std::vector<uint64_t> handler_nanos;
};

Floods& floods() {
  // Never freed: floods still running at exit use the mutex, and destroying a joinable std::thread
  // would end the process through std::terminate.
  static Floods* f = new Floods;
  return *f;
}

uint64_t monotonicNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

vlox_media_data_fn mediaSlot(const vlox_callbacks& t, Kind kind) {
  switch (kind) {
    case Kind::AudioData:
      return t.on_audio_data;
    case Kind::VideoData:
      return t.on_video_data;
    case Kind::DsData:
      return t.on_ds_data;
    case Kind::TranscriptData:
      return t.on_transcript_data;
    default:
      return nullptr;
  }
}

}  // namespace

void inject(const std::string& function, int code, int times) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Appends to what is already queued: code 5 twice and then code 7 leaves 5, 5, 7. A count of 0
  // or less adds nothing.
  for (int i = 0; i < times; ++i) s.injections[function].push_back(code);
}

std::vector<Call> calls() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.log;
}

std::vector<Call> calls(const std::string& function) {
  std::vector<Call> out;
  // calls() returns a copy made under the lock, so entries can be moved out of it without touching
  // the log.
  for (auto& c : calls())
    if (c.function == function) out.push_back(std::move(c));
  return out;
}

void clearCalls() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.log.clear();
}

// Waiting comes before clearing, so floods and dispatched callbacks cannot add to the state
// afterwards. A paced flood on a live handle is waited for to its last payload.
void reset() {
  resetFirstReports();
  waitFloods();
  dispatcher().run([] {});  // everything fired before has run
  State& s = state();
  std::vector<std::shared_ptr<Stream>> streams;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.injections.clear();
    s.log.clear();
    for (auto& entry : s.handles) {
      // Streams are only moved out under the lock and stopped after it is released, so that
      // whatever stop() waits for can still take s.mutex.
      if (entry.second->stream) streams.push_back(std::move(entry.second->stream));
      entry.second->poll_queue.clear();
    }
  }
  for (auto& stream : streams) stream->stop();
  forgetMeetings();
}

uint64_t handleId(const vlox_csdk* handle) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto h = findHandle(s, handle);
  return h ? h->id : 0;
}

vlox_csdk* handleById(uint64_t id) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (auto& entry : s.handles)
    if (entry.second->id == id) return const_cast<vlox_csdk*>(entry.first);
  return nullptr;
}

uint64_t lastHandleId() { return threadLastId(); }

uint64_t lastHandleIdOfProcess() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.last_id;
}

bool initialized() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.initialized;
}

// Copies the callback table under the lock and delivers after releasing it, so a handler may
// itself call functions such as calls() that take the same mutex.
bool fire(vlox_csdk* handle, const Event& event, Where where) {
  vlox_callbacks table{};
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto h = findHandle(s, handle);
    if (!h) return false;
    // True says that the handle is live, not that something was delivered.
    if (!h->has_callbacks) return true;
    table = h->callbacks;
    if (where == Where::NextPoll) {
      // Captured by value, since this runs after fire() has returned. It uses the table as it is
      // now, even if the callbacks are replaced before the poll.
      h->poll_queue.push_back([handle, table, event] { deliver(handle, table, event); });
      return true;
    }
  }
  // The dispatch path may capture by reference, because run() returns after the task has finished.
  if (where == Where::Caller)
    deliver(handle, table, event);
  else
    dispatcher().run([&] { deliver(handle, table, event); });
  return true;
}

void flood(vlox_csdk* handle, Kind kind, uint64_t count, int size, double per_second) {
  vlox_media_data_fn fn = nullptr;
  std::weak_ptr<Handle> target;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto h = findHandle(s, handle);
    if (h && h->has_callbacks) fn = mediaSlot(h->callbacks, kind);
    target = h;
  }
  Floods& f = floods();
  std::lock_guard<std::mutex> lock(f.mutex);
  // Cleared even when no flood starts, so older timings do not pass for the result of this call.
  f.handler_nanos.clear();
  if (fn == nullptr || size <= 0) return;
  f.handler_nanos.reserve(count);
  f.threads.emplace_back([handle, target, fn, count, size, per_second] {
    std::vector<unsigned char> payload(static_cast<size_t>(size), 0x5a);
    static const char kName[] = "flood";
    vlox_metadata meta{kName, 7};
    std::vector<uint64_t> spent;
    spent.reserve(count);
    const uint64_t start = monotonicNanos();
    for (uint64_t i = 0; i < count; ++i) {
      if (per_second > 0) {
        // Counted from the start and not from the previous payload, so delays do not add up: at 50
        // per second, payload 3 is due 60 ms after the start.
        uint64_t due = start + static_cast<uint64_t>(static_cast<double>(i) * 1e9 / per_second);
        for (uint64_t t = monotonicNanos(); t < due; t = monotonicNanos()) {
          // Sleeps in short steps while more than 200 microseconds remain, then spins, as a sleep
          // may overrun.
          if (due - t > 200000) std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      }
      // The hold keeps the handle's address from being reused during the call.
      std::shared_ptr<Handle> hold = target.lock();
      // Both tests are needed: another owner may keep the Handle object alive after its release.
      if (!hold || hold->released.load()) break;
      uint64_t now = monotonicNanos();
      if (size >= 8) std::memcpy(payload.data(), &now, 8);
      fn(handle, payload.data(), size, now, &meta);
      spent.push_back(monotonicNanos() - now);
    }
    // Timings are gathered locally and added once at the end, which keeps this lock out of the
    // send loop. Until then floodHandlerNanos() does not show them, so call waitFloods() first.
    std::lock_guard<std::mutex> done(floods().mutex);
    auto& all = floods().handler_nanos;
    all.insert(all.end(), spent.begin(), spent.end());
  });
}

// Joins without the lock, because each flood takes the same mutex before it ends and joining under
// it would deadlock. A flood started after the swap is left for the next call.
void waitFloods() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(floods().mutex);
    threads.swap(floods().threads);
  }
  for (auto& t : threads) t.join();
}

std::vector<uint64_t> floodHandlerNanos() {
  std::lock_guard<std::mutex> lock(floods().mutex);
  return floods().handler_nanos;
}

}  // namespace vloxsim
