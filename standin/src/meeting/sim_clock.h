// The meeting's own clock: a "sim:" URL with start=UNIX_MS says when the
// meeting began, so that every join of it, from any process, meets the same
// meeting at the time it has reached, as a bot joining a meeting in progress
// (or joining again after losing its process) does.
#pragma once

#include <cstdint>

#include "sim_options.h"
#include "sim_script.h"

namespace vloxsim {

// The meeting time in ms at which a join at `now_unix_ms` meets the meeting:
// 0 without a start (or with one not yet reached, or at pace 0); at most the
// meeting's end.
int64_t meetingTimeAtJoin(const SimOptions& options, double now_unix_ms, int64_t length_ms);

// The script as a joiner at meeting time `at` meets it: the join confirmation
// and the session at `at` (and its pause, when it is paused), then everybody
// present then joins, the active speaker and a desktop share in progress, all
// at `at`; then the rest of the meeting as scripted. Cues before `at` are not
// played, nor a connection drop at `at` (the one the join comes back from).
Script joinedAt(const Script& script, int64_t at);

}  // namespace vloxsim
