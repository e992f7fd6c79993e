/*
 * Decides which meeting a join plays and from what meeting time. Joins that use `interrupt` or
 * `refuse` share an entry per key in a registry guarded by its mutex; others get a fresh meeting.
 */
#include "sim_meeting.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace vloxsim {

namespace {

using Clock = std::chrono::steady_clock;

struct Entry {
  std::shared_ptr<SimMeeting> meeting;
  int joins = 0;         // joins asked for so far, refused ones included
  bool started = false;  // its clock runs from its first accepted join
  Clock::time_point zero;
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, Entry> meetings;
};

// Never destroyed: streams may still run at process exit.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

Admission admit(const std::string& key, const SimOptions& options, Script script,
                SessionFacts facts, int64_t clock) {
  Admission a;
  a.start_ms = clock;
  const Clock::time_point now = Clock::now();
  if (!options.remembered()) {
    a.meeting = std::make_shared<SimMeeting>(std::move(script), std::move(facts));
    return a;
  }
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  Entry& e = r.meetings[key];
  // Replacing the whole entry also restarts the count of joins and the clock.
  if (!e.meeting || e.meeting->over.load()) {
    e = Entry{};
    e.meeting = std::make_shared<SimMeeting>(std::move(script), std::move(facts));
  }
  a.meeting = e.meeting;
  // With refuse at 2, joins 1 and 2 are refused and join 3 starts the clock.
  if (++e.joins <= options.refuse) {
    a.refused = true;
    return a;
  }
  if (!e.started) {
    e.started = true;
    // Sets zero back so the clock already reads `clock`: 6000 at pace 2 means 3000 ms ago.
    e.zero =
        now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(
                  options.pace > 0 ? static_cast<double>(clock) / options.pace : 0.0));
  }
  // Not before the last drop, so a new join doesn't repeat what came earlier; at pace 0 no wall
  // time is added.
  int64_t at = std::max(clock, e.meeting->dropped_at.load());
  if (options.pace > 0) {
    const double ms = std::chrono::duration<double, std::milli>(now - e.zero).count();
    at = std::max(at, static_cast<int64_t>(ms * options.pace));
  }
  a.start_ms = std::min(at, e.meeting->script.length_ms);
  return a;
}

void forgetMeetings() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.meetings.clear();
}

}  // namespace vloxsim
