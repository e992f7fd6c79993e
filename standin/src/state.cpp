/*
 * Holds the library's shared state and turns an Event into a call of the user's handler. The small
 * functions on State expect its mutex to be held; deliver expects the opposite and works from a
 * callback table and an event passed in, so it needs nothing from State. The pointers a handler
 * receives lead into the event or into locals here, and so are good only until the handler
 * returns.
 */
#include "state.h"

#include <cstring>

namespace vloxsim {

State& state() {
  static State* s = new State;
  return *s;
}

uint64_t& threadLastId() {
  thread_local uint64_t id = 0;
  return id;
}

// Results come out first in, first out. A used-up queue stays in the map, which is why an empty
// one counts as no injection; `code` is then left as it was.
bool takeInjection(State& s, const std::string& function, int& code) {
  auto it = s.injections.find(function);
  if (it == s.injections.end() || it->second.empty()) return false;
  code = it->second.front();
  it->second.pop_front();
  return true;
}

void logCall(State& s, Call call) {
  // Long-running streams poll constantly; keep the log bounded.
  constexpr size_t kMaxLog = 200000;
  // Dropping the oldest 100000 at once, not one per call, keeps the cost of shifting the vector
  // rare.
  if (s.log.size() >= kMaxLog) s.log.erase(s.log.begin(), s.log.begin() + kMaxLog / 2);
  s.log.push_back(std::move(call));
}

// The pointer serves only as a lookup key and is not dereferenced, so a released one is simply not
// found. The shared_ptr returned keeps the Handle alive after the caller drops the mutex.
std::shared_ptr<Handle> findHandle(State& s, const vlox_csdk* handle) {
  if (handle == nullptr) return nullptr;
  auto it = s.handles.find(handle);
  return it == s.handles.end() ? nullptr : it->second;
}

namespace {

// UINTPTR_MAX means no guard. Any other value, 0 included, is passed on as the pointer itself in
// place of the text.
const char* guarded(const std::string& text, uintptr_t guard) {
  if (guard != UINTPTR_MAX) return reinterpret_cast<const char*>(guard);
  return text.c_str();
}

void deliverMedia(vlox_media_data_fn fn, vlox_csdk* handle, const Event& e) {
  if (fn == nullptr) return;
  vlox_metadata meta{};
  meta.user_name = e.null_user_name ? nullptr : e.user_name.c_str();
  meta.user_id = e.user_id;
  std::vector<unsigned char> bytes = e.payload;  // the library owns its buffer
  unsigned char* data = e.null_payload ? nullptr : bytes.data();
  // An overriding size goes to the handler as given, whatever the length of the buffer.
  int size = e.override_size ? e.size : static_cast<int>(bytes.size());
  fn(handle, data, size, e.timestamp, e.null_metadata ? nullptr : &meta);
}

}  // namespace

void deliver(vlox_csdk* handle, const vlox_callbacks& t, const Event& e) {
  switch (e.kind) {
    case Kind::JoinConfirm:
      if (t.on_join_confirm) t.on_join_confirm(handle, e.code);
      break;
    case Kind::SessionUpdate: {
      if (!t.on_session_update) break;
      session_info info{};
      info.session_id = guarded(e.session_id, e.session_id_guard);
      info.stream_id = guarded(e.stream_id, e.stream_id_guard);
      // Copies at most the array's size. `info` starts zeroed, so a shorter id is followed by
      // zeros, while one that fills the array has none after it.
      std::memcpy(info.meeting_id, e.meeting_id.data(),
                  e.meeting_id.size() < sizeof info.meeting_id ? e.meeting_id.size()
                                                               : sizeof info.meeting_id);
      info.stat_time = e.stat_time;
      info.status = e.status;
      t.on_session_update(handle, e.code, e.null_record ? nullptr : &info);
      break;
    }
    case Kind::UserUpdate: {
      if (!t.on_user_update) break;
      participant_info info{};
      info.participant_id = e.participant_id;
      info.participant_name = e.null_participant_name ? nullptr : e.participant_name.c_str();
      t.on_user_update(handle, e.code, e.null_record ? nullptr : &info);
      break;
    }
    case Kind::AudioData:
      deliverMedia(t.on_audio_data, handle, e);
      break;
    case Kind::VideoData:
      deliverMedia(t.on_video_data, handle, e);
      break;
    case Kind::DsData:
      deliverMedia(t.on_ds_data, handle, e);
      break;
    case Kind::TranscriptData:
      deliverMedia(t.on_transcript_data, handle, e);
      break;
    case Kind::Leave:
      if (t.on_leave) t.on_leave(handle, e.code);
      break;
    case Kind::EventEx: {
      if (!t.on_event_ex) break;
      int length = e.override_length ? e.length : static_cast<int>(e.text.size());
      t.on_event_ex(handle, e.null_text ? nullptr : e.text.data(), length);
      break;
    }
  }
}

}  // namespace vloxsim
