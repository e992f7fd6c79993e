// The meeting a simulated stream plays: who takes part, when they join, speak,
// share and leave. Everything is fixed from the options and the seed before
// the stream starts; media frames are timed by the stream itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim_options.h"

namespace vloxsim {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

struct Person {
  int id = 0;
  std::string name;  // UTF-8
  Rgb colour;
  double pitch = 120;  // Hz, of the voice in the audio
  double pan = 0;      // -1 left to 1 right, for stereo audio
};

// Kinds of cue in the order they are played when due at the same time.
enum class CueKind {
  JoinConfirm,
  SessionAdd,
  Transcript,  // a line said by `who`, in `text`
  UserJoin,
  UserLeave,
  Speaker,     // `who` becomes the active speaker
  ShareStart,  // `who` starts sharing a desktop
  ShareStop,
  Pause,  // the session pauses: no media until it resumes
  Resume,
  SessionStop,
  Leave,
  Interrupt,  // the connection drops: the stream ends with stop reason 12
};

struct Cue {
  int64_t at = 0;  // stream time in milliseconds
  CueKind kind = CueKind::JoinConfirm;
  int who = -1;  // index into Script::cast
  std::string text;
  int code = 0;  // JoinConfirm: the confirmation code
};

struct Script {
  std::vector<Person> cast;
  std::vector<Cue> cues;  // sorted by time, then kind
  int64_t length_ms = 0;  // the meeting ends here; no media at or after it
  std::string session_id;
};

Script makeScript(const SimOptions& options);

}  // namespace vloxsim
