#include "sim_clock.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vloxsim {

int64_t meetingTimeAtJoin(const SimOptions& options, double now_unix_ms, int64_t length_ms) {
  if (options.start_ms < 0 || options.pace <= 0 || now_unix_ms <= options.start_ms) return 0;
  const double at = (now_unix_ms - options.start_ms) * options.pace;
  return std::min<int64_t>(length_ms, std::llround(at));
}

Script joinedAt(const Script& script, int64_t at) {
  if (at <= 0) return script;
  Script late = script;
  late.cues.clear();
  std::vector<bool> present(script.cast.size(), false);
  int speaker = -1, sharer = -1;
  bool paused = false;
  size_t next = 0;
  for (; next < script.cues.size() && script.cues[next].at < at; ++next) {
    const Cue& c = script.cues[next];
    if (c.kind == CueKind::UserJoin) present[static_cast<size_t>(c.who)] = true;
    if (c.kind == CueKind::UserLeave) present[static_cast<size_t>(c.who)] = false;
    if (c.kind == CueKind::Speaker) speaker = c.who;
    if (c.kind == CueKind::ShareStart) sharer = c.who;
    if (c.kind == CueKind::ShareStop) sharer = -1;
    if (c.kind == CueKind::Pause) paused = true;
    if (c.kind == CueKind::Resume) paused = false;
  }
  late.cues.push_back(Cue{at, CueKind::JoinConfirm, -1, {}});
  late.cues.push_back(Cue{at, CueKind::SessionAdd, -1, {}});
  if (at >= script.length_ms) {
    // The meeting is over: only its end is left. What was said or done at the
    // end belongs to those who were there, who have it already.
    for (size_t i = next; i < script.cues.size(); ++i)
      if (script.cues[i].kind == CueKind::SessionStop || script.cues[i].kind == CueKind::Leave)
        late.cues.push_back(script.cues[i]);
    return late;
  }
  if (paused) late.cues.push_back(Cue{at, CueKind::Pause, -1, {}});
  for (size_t i = 0; i < present.size(); ++i)
    if (present[i]) late.cues.push_back(Cue{at, CueKind::UserJoin, static_cast<int>(i), {}});
  // Cues due at `at` itself follow in the script's order, after these; but
  // the drop at `at` is the one this join comes back from (at pace 0).
  std::vector<Cue> rest;
  for (size_t i = next; i < script.cues.size(); ++i)
    if (!(script.cues[i].kind == CueKind::Interrupt && script.cues[i].at == at))
      rest.push_back(script.cues[i]);
  const bool speaker_due = std::any_of(rest.begin(), rest.end(), [at](const Cue& c) {
    return c.at == at && c.kind == CueKind::Speaker;
  });
  if (speaker >= 0 && !speaker_due) late.cues.push_back(Cue{at, CueKind::Speaker, speaker, {}});
  if (sharer >= 0) late.cues.push_back(Cue{at, CueKind::ShareStart, sharer, {}});
  late.cues.insert(late.cues.end(), rest.begin(), rest.end());
  std::stable_sort(late.cues.begin(), late.cues.end(), [](const Cue& a, const Cue& b) {
    if (a.at != b.at) return a.at < b.at;
    return static_cast<int>(a.kind) < static_cast<int>(b.kind);
  });
  return late;
}

}  // namespace vloxsim
