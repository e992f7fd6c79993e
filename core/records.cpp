#include "vlox/records.h"

#include <cstdint>
#include <cstring>

namespace vlox {

namespace {

std::string plain(const char* text) { return text ? std::string(text) : std::string(); }

// The library may put small integers (<= 0xFFFF) where a session or stream id
// belongs; they are never dereferenced.
std::string guarded(const char* text) {
  if (reinterpret_cast<uintptr_t>(text) <= 0xFFFF) return std::string();
  return std::string(text);
}

}  // namespace

Metadata::Metadata(const vlox_metadata& m) : user_name_(plain(m.user_name)), user_id_(m.user_id) {}

Participant::Participant(const participant_info& p)
    : id_(p.participant_id), name_(plain(p.participant_name)) {}

Session::Session(const session_info& s)
    : session_id_(guarded(s.session_id)),
      stream_id_(guarded(s.stream_id)),
      meeting_id_(s.meeting_id, strnlen(s.meeting_id, sizeof s.meeting_id)),
      stat_time_(s.stat_time),
      status_(s.status) {}

}  // namespace vlox
