#include "meeting_load.h"

#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "probes.h"

namespace vlox_bench {

namespace {

// A payload due within this much is sent at once.
constexpr uint64_t kEarlyNanos = 20000;

// Sleeps until `due`, unless it is past or near. The clock is read without a
// system call, so a sender behind its schedule (many streams, a busy machine)
// makes none of its own between payloads: every system call is a chance for
// the scheduler to take the thread off the CPU, and 50,000 sleeps a second of
// which most are already due made the sender, not the module, lag.
void sleepUntil(uint64_t due) {
  if (monotonicNanos() + kEarlyNanos >= due) return;
  timespec ts{static_cast<time_t>(due / 1000000000u), static_cast<long>(due % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
  }
}

// The payload memory of finished loads, kept for the next: each load of a
// run would otherwise allocate its streams' payloads anew (they are filled
// either way), within the measured time, and at video sizes without the
// allocator policy fault each page in again (about 340 faults per 1.38 MB
// stream), which the run would then count as the module's. Bounded: what a
// run of many meetings leaves beyond it is freed.
constexpr size_t kSpareBytes = 64u * 1024 * 1024;
std::mutex spare_mutex;
std::vector<std::vector<unsigned char>> spare;
size_t spare_bytes = 0;

// A payload of `size` bytes of 0x5a, from the memory kept if there is some.
std::vector<unsigned char> payloadOf(size_t size) {
  {
    std::lock_guard<std::mutex> lock(spare_mutex);
    for (size_t i = spare.size(); i-- > 0;) {
      if (spare[i].size() != size) continue;
      std::vector<unsigned char> payload = std::move(spare[i]);
      spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(i));
      spare_bytes -= size;
      std::fill(payload.begin(), payload.end(), 0x5a);
      return payload;
    }
  }
  return std::vector<unsigned char>(size, 0x5a);
}

void keepPayload(std::vector<unsigned char> payload) {
  std::lock_guard<std::mutex> lock(spare_mutex);
  if (payload.empty() || spare_bytes + payload.size() > kSpareBytes) return;
  spare_bytes += payload.size();
  spare.push_back(std::move(payload));
}

}  // namespace

LoadThread::LoadThread(std::vector<StreamPlan> streams, size_t size, uint64_t period_nanos,
                       uint64_t ticks) {
  std::sort(streams.begin(), streams.end(), [](const StreamPlan& a, const StreamPlan& b) {
    return a.offset_nanos < b.offset_nanos;
  });
  streams_.reserve(streams.size());
  for (auto& plan : streams) {
    streams_.push_back(Stream{std::move(plan), {}, {}});
    Stream& s = streams_.back();
    s.meta = vlox_metadata{s.plan.user_name.c_str(), s.plan.user_id};
  }
  thread_ = std::thread([this, size, period_nanos, ticks] { send(size, period_nanos, ticks); });
}

LoadThread::~LoadThread() {
  if (thread_.joinable()) thread_.join();
  for (Stream& s : streams_) keepPayload(std::move(s.payload));
}

const std::vector<uint64_t>& LoadThread::join() {
  if (thread_.joinable()) thread_.join();
  return spent_;
}

void LoadThread::send(size_t size, uint64_t period_nanos, uint64_t ticks) {
  // The payloads are written here, before the first is due, as a library
  // writes its frames on its own thread: the script thread, whose time the
  // run measures from before the load starts, does none of the load's work.
  // A run of five 1.38 MB streams filled on the script thread cost it about
  // 1 ms, 1 µs per video frame of an 8 s run, all of it counted as video's.
  for (Stream& s : streams_) s.payload = payloadOf(size);
  spent_.reserve(streams_.size() * ticks);
  // Wake-ups within about a microsecond of the due time instead of the
  // default 50 µs slack: the stagger is what is under test.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
  const uint64_t start = monotonicNanos();
  for (uint64_t tick = 0; tick < ticks; ++tick) {
    for (Stream& s : streams_) {
      const uint64_t due = start + tick * period_nanos + s.plan.offset_nanos;
      sleepUntil(due);
      const uint64_t now = monotonicNanos();
      // A payload sent ahead of its due time (within kEarlyNanos) is not late.
      late_nanos_ = now > due ? now - due : 0;
      if (size >= 8) std::memcpy(s.payload.data(), &now, 8);
      s.plan.handler(s.plan.handle, s.payload.data(), static_cast<int>(size), now, &s.meta);
      spent_.push_back(monotonicNanos() - now);
    }
  }
}

}  // namespace vlox_bench
