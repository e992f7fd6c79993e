// Settings of a simulated stream, read from a join URL of the form
// "sim:key=value&key=value" (a "?" after "sim:" is allowed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vloxdk/codes.h"

namespace vloxsim {

struct SimOptions {
  int participants = 3;  // 1 to 32
  double seconds = 10;   // stream time until the meeting ends, > 0, at most a day
  bool poll = false;     // false: a thread of the stream's own reports; true: vlox_poll does
  double pace = 1;       // stream time per wall time; 0: as fast as possible
  uint32_t seed = 1;     // same seed, same meeting
  int reason = vloxdk::kStopMeetingEnded;  // leave reason at the end
  bool share = true;                       // whether somebody shares a desktop during the meeting
  double start_ms = -1;  // Unix time in ms when the meeting began (sim_clock.h); < 0: at the join
  // Meeting times (ms) at which the connection drops: the stream ends with
  // stop reason kStopMeetingConnectionInterrupted, and a join again continues the same meeting.
  std::vector<int64_t> interrupts;
  int refuse = 0;  // the first joins refused with a nonzero join confirmation
  // A pause of the session from `pause_from` to `pause_to` (ms), no media in it.
  bool has_pause = false;
  int64_t pause_from = 0, pause_to = 0;

  // Whether joins of the same meeting share one: its clock, its count of joins.
  bool remembered() const { return !interrupts.empty() || refuse > 0; }
};

// Whether the URL asks for a simulated stream at all.
bool isSimUrl(const std::string& url);

// The settings a "sim:" URL asks for; nothing when a key is unknown or a value
// is out of range or not understood.
std::optional<SimOptions> parseSimUrl(const std::string& url);

}  // namespace vloxsim
