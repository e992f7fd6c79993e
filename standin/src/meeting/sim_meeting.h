// The simulated meetings that outlive a stream. A URL with `interrupt` or
// `refuse` makes the joins of one meeting (the same first two strings and URL)
// share it: its script, its clock, which runs on while nobody is joined, and
// its count of joins. Any other join plays a meeting of its own from 0.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "sim_options.h"
#include "sim_outbox.h"
#include "sim_script.h"

namespace vloxsim {

struct SimMeeting {
  SimMeeting(Script s, SessionFacts f) : script(std::move(s)), facts(std::move(f)) {}
  const Script script;
  const SessionFacts facts;
  // Set by the stream that plays it, read by the next join.
  std::atomic<int64_t> dropped_at{0};  // meeting time of the last connection drop
  std::atomic<bool> over{false};       // it ended: the next join starts a new one
};

// What a join of a meeting gets.
struct Admission {
  std::shared_ptr<SimMeeting> meeting;         // null for a meeting of its own
  bool refused = false;                        // answered with a nonzero join confirmation
  int64_t start_ms = 0;                        // meeting time at which the stream starts
  std::chrono::steady_clock::time_point zero;  // wall time of meeting time 0
};

// Admits a join of the meeting `key`; `script` and `facts` make the meeting
// when there is none yet (or the last one is over), and are dropped otherwise.
// `clock`: the meeting time the URL's start gives the join (sim_clock.h); a
// remembered meeting may be further on by its own clock.
Admission admit(const std::string& key, const SimOptions& options, Script script,
                SessionFacts facts, int64_t clock);

// Forgets every remembered meeting (the control interface's reset()).
void forgetMeetings();

}  // namespace vloxsim
