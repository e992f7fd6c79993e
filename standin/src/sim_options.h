// Settings of a simulated stream, read from a join URL of the form
// "sim:key=value&key=value" (a "?" after "sim:" is allowed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vloxsim {

struct SimOptions {
  int participants = 3;  // 1 to 32
  double seconds = 10;   // stream time until the meeting ends, > 0, at most a day
  bool poll = false;     // false: a thread of the stream's own reports; true: vlox_poll does
  double pace = 1;       // stream time per wall time; 0: as fast as possible
  uint32_t seed = 1;     // same seed, same meeting
  int reason = 6;        // leave reason at the end (meeting ended)
  bool share = true;     // whether somebody shares a desktop during the meeting
  double start_ms = -1;  // Unix time in ms when the meeting began (sim_clock.h); < 0: at the join
};

// Whether the URL asks for a simulated stream at all.
bool isSimUrl(const std::string& url);

// The settings a "sim:" URL asks for; nothing when a key is unknown or a value
// is out of range or not understood.
std::optional<SimOptions> parseSimUrl(const std::string& url);

}  // namespace vloxsim
