/*
 * Passes the events of a simulated stream to the C callbacks of its handle; a callback left null
 * is skipped. Records are built on the stack and point into the caller's strings, so a handler has
 * to copy whatever it wants to keep. The four kinds of media share one path and differ only in the
 * callback they hand to it.
 */
#include "sim_outbox.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vloxsim {

void Outbox::joinConfirm(int code) const {
  if (table_.on_join_confirm) table_.on_join_confirm(handle_, code);
}

void Outbox::session(int event, const SessionFacts& facts, int status) const {
  if (!table_.on_session_update) return;
  session_info info{};
  info.session_id = facts.session_id.c_str();
  info.stream_id = facts.stream_id.c_str();
  // The zeroed record pads a shorter id with zeros. An id that fills the field is cut there and
  // has no terminating zero.
  std::memcpy(info.meeting_id, facts.meeting_id.data(),
              std::min(facts.meeting_id.size(), sizeof info.meeting_id));
  info.stat_time = facts.stat_time;
  info.status = status;
  table_.on_session_update(handle_, event, &info);
}

void Outbox::user(int event, const Person& person) const {
  if (!table_.on_user_update) return;
  participant_info info{};
  info.participant_id = person.id;
  info.participant_name = person.name.c_str();
  table_.on_user_update(handle_, event, &info);
}

void Outbox::eventEx(const char* name, const Person& person, int64_t at_ms) const {
  if (!table_.on_event_ex) return;
  // `name` goes in unescaped, so it must hold no quote, backslash or control character; the
  // person's name may hold them.
  std::string text =
      std::string("{\"event\":\"") + name + "\",\"id\":" + std::to_string(person.id) +
      ",\"name\":" + jsonQuoted(person.name) + ",\"timestamp\":" + std::to_string(at_ms) + "}";
  table_.on_event_ex(handle_, text.c_str(), static_cast<int>(text.size()));
}

void Outbox::media(vlox_media_data_fn fn, std::vector<unsigned char>& bytes, int64_t at_ms,
                   const Person& person) const {
  // A frame without bytes is dropped here, so a handler is never called with length 0.
  if (fn == nullptr || bytes.empty()) return;
  vlox_metadata meta{};
  meta.user_name = person.name.c_str();
  meta.user_id = person.id;
  fn(handle_, bytes.data(), static_cast<int>(bytes.size()), static_cast<unsigned long>(at_ms),
     &meta);
}

void Outbox::audio(std::vector<unsigned char>& bytes, int64_t at_ms, const Person& p) const {
  media(table_.on_audio_data, bytes, at_ms, p);
}

void Outbox::video(std::vector<unsigned char>& bytes, int64_t at_ms, const Person& p) const {
  media(table_.on_video_data, bytes, at_ms, p);
}

void Outbox::deskshare(std::vector<unsigned char>& bytes, int64_t at_ms, const Person& p) const {
  media(table_.on_ds_data, bytes, at_ms, p);
}

void Outbox::transcript(std::vector<unsigned char>& bytes, int64_t at_ms, const Person& p) const {
  media(table_.on_transcript_data, bytes, at_ms, p);
}

void Outbox::leave(int reason) const {
  if (table_.on_leave) table_.on_leave(handle_, reason);
}

std::string jsonQuoted(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because as signed chars the UTF-8 bytes from 0x80 up would be negative and pass the
  // test for control characters.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);  // UTF-8 passes unchanged
    }
  }
  return out + "\"";
}

}  // namespace vloxsim
