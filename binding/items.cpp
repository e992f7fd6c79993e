#include "items.h"

#include <cstring>
#include <memory>
#include <new>

namespace vlox_node {

void post(napi_threadsafe_function tsfn, Item* item) {
  // The queue is unbounded, so a non-blocking post never fails for lack of
  // room; it fails only once the function is closing.
  if (napi_call_threadsafe_function(tsfn, item, napi_tsfn_nonblocking) != napi_ok) delete item;
}

void CodeItem::deliver(Napi::Env env, Napi::Function fn) {
  fn.Call(env.Undefined(), {Napi::Number::New(env, code_)});
}

SessionItem::SessionItem(int event, const vlox::Session& s)
    : event_(event), session_id_(s.sessionId()), stream_id_(s.streamId()),
      meeting_id_(s.meetingId()), stat_time_(s.statTime()), status_(s.status()) {}

void SessionItem::deliver(Napi::Env env, Napi::Function fn) {
  Napi::Object session = Napi::Object::New(env);
  session.Set("sessionId", Napi::String::New(env, session_id_));
  session.Set("streamId", Napi::String::New(env, stream_id_));
  session.Set("meetingId", Napi::String::New(env, meeting_id_));
  session.Set("statTime", Napi::Number::New(env, stat_time_));
  session.Set("status", Napi::Number::New(env, status_));
  session.Set("isActive", Napi::Boolean::New(env, status_ == 0));
  session.Set("isPaused", Napi::Boolean::New(env, status_ == 1));
  fn.Call(env.Undefined(), {Napi::Number::New(env, event_), session});
}

void UserItem::deliver(Napi::Env env, Napi::Function fn) {
  Napi::Object participant = Napi::Object::New(env);
  participant.Set("id", Napi::Number::New(env, id_));
  participant.Set("name", Napi::String::New(env, name_));
  fn.Call(env.Undefined(), {Napi::Number::New(env, event_), participant});
}

void TextItem::deliver(Napi::Env env, Napi::Function fn) {
  fn.Call(env.Undefined(), {Napi::String::New(env, text_)});
}

MediaItem* MediaItem::create(const std::vector<unsigned char>& payload, unsigned long timestamp,
                             const vlox::Metadata& meta) {
  const std::string& name = meta.userNameRef();
  void* memory = ::operator new(sizeof(MediaItem) + payload.size() + name.size());
  auto* item = new (memory) MediaItem(payload.size(), name.size(), timestamp, meta.userId());
  std::memcpy(item->bytes(), payload.data(), payload.size());
  if (!name.empty()) std::memcpy(item->bytes() + payload.size(), name.data(), name.size());
  return item;
}

void MediaItem::deliver(Napi::Env env, Napi::Function fn) {
  Napi::Buffer<unsigned char> data = Napi::Buffer<unsigned char>::Copy(env, bytes(), size_);
  Napi::Object meta = Napi::Object::New(env);
  meta.Set("userName", Napi::String::New(env, name(), name_size_));
  meta.Set("userId", Napi::Number::New(env, user_id_));
  fn.Call(env.Undefined(), {data, Napi::Number::New(env, static_cast<double>(size_)),
                            Napi::Number::New(env, static_cast<double>(timestamp_)), meta});
}

}  // namespace vlox_node
