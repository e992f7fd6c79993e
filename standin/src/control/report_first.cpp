// Lock-order mode: a library call that first reports to its own handle from
// another thread and waits for the handler, as a real library may. A caller
// that holds, across the call, a lock its handler takes stalls here.
#include "report_first.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <thread>

#include "state.h"

namespace vloxsim {

namespace {

struct Arming {
  Event event;
  std::chrono::milliseconds patience;
};

struct Reports {
  std::mutex mutex;  // taken after the state mutex, never before
  std::map<std::string, std::deque<Arming>> armed;
  std::vector<FirstReport> made;
  std::vector<std::thread> threads;
  std::atomic<bool> any_armed{false};  // spares every call the locks while the mode is off
};

Reports& reports() {
  static Reports* r = new Reports;  // report threads may outlive static destruction
  return *r;
}

// Whether the handler of one report has returned.
struct Done {
  std::mutex mutex;
  std::condition_variable changed;
  bool returned = false;
};

}  // namespace

void reportFirst(const std::string& function, const Event& event, int times,
                 std::chrono::milliseconds patience) {
  Reports& r = reports();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (int i = 0; i < times; ++i) r.armed[function].push_back({event, patience});
  if (times > 0) r.any_armed = true;
}

std::vector<FirstReport> firstReports() {
  Reports& r = reports();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.made;
}

void resetFirstReports() {
  Reports& r = reports();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    r.armed.clear();
    r.any_armed = false;
    r.made.clear();
    threads.swap(r.threads);
  }
  for (auto& t : threads) t.join();
}

void reportBeforeCall(const char* function, vlox_csdk* handle) {
  Reports& r = reports();
  if (!r.any_armed) return;
  Arming arming;
  FirstReport report;
  report.function = function;
  vlox_callbacks table{};
  bool has_table = false;
  {
    State& s = state();
    std::lock_guard<std::mutex> state_lock(s.mutex);
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.armed.find(function);
    if (it == r.armed.end() || it->second.empty()) return;
    auto h = findHandle(s, handle);
    if (!h) return;  // nobody to report to: the arming waits for a live handle
    arming = std::move(it->second.front());
    it->second.pop_front();
    report.handle = h->id;
    has_table = h->has_callbacks;
    table = h->callbacks;
  }
  auto done = std::make_shared<Done>();
  std::thread thread([handle, table, has_table, event = arming.event, done] {
    if (has_table) deliver(handle, table, event);
    {
      std::lock_guard<std::mutex> lock(done->mutex);
      done->returned = true;
    }
    done->changed.notify_all();
  });
  {
    std::unique_lock<std::mutex> lock(done->mutex);
    report.stalled = !done->changed.wait_for(lock, arming.patience, [&] { return done->returned; });
  }
  if (report.stalled)
    std::fprintf(stderr,
                 "vloxsim: %s reported to handle %llu first and waited %lld ms for the handler "
                 "in vain: the caller holds, across the call, something the handler waits for\n",
                 function, static_cast<unsigned long long>(report.handle),
                 static_cast<long long>(arming.patience.count()));
  std::lock_guard<std::mutex> lock(r.mutex);
  r.made.push_back(std::move(report));
  r.threads.push_back(std::move(thread));
}

}  // namespace vloxsim
