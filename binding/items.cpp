/*
 * Carries notifications to the script thread and turns each into a call of a script function. post
 * queues an item; callItem later runs its deliver, which makes the script values and calls the
 * function. The small helpers below turn a failed Node-API status into a thrown Napi::Error, which
 * callItem catches and reports as an uncaught exception. callItem's unique_ptr frees the item
 * afterwards, unless a media item has handed its memory to a Buffer.
 */
#include "items.h"

#include <cstring>
#include <new>

namespace vlox_node {

namespace {

// Payloads from this size on are handed to the script in the item's own
// memory; below it a copy is cheaper than an external Buffer.
constexpr size_t kExternalBufferMin = 64 * 1024;

// Napi::Error::New(env) takes the pending script exception or the last Node-API error, so this
// must run straight after the call it checks. That is also how an exception thrown by the script
// function gets out of call().
void check(Napi::Env env, napi_status status) {
  if (status != napi_ok) throw Napi::Error::New(env);
}

napi_value string(Napi::Env env, const std::string& s) {
  napi_value v;
  check(env, napi_create_string_utf8(env, s.data(), s.size(), &v));
  return v;
}

napi_value number(Napi::Env env, double d) {
  napi_value v;
  check(env, napi_create_double(env, d, &v));
  return v;
}

napi_value boolean(Napi::Env env, bool b) {
  napi_value v;
  check(env, napi_get_boolean(env, b, &v));
  return v;
}

void set(Napi::Env env, napi_value object, const char* key, napi_value value) {
  check(env, napi_set_named_property(env, object, key, value));
}

napi_value object(Napi::Env env) {
  napi_value v;
  check(env, napi_create_object(env, &v));
  return v;
}

void call(Napi::Env env, Napi::Function fn, size_t argc, const napi_value* argv) {
  napi_value undefined;
  check(env, napi_get_undefined(env, &undefined));
  napi_value ignored;
  check(env, napi_call_function(env, undefined, fn, argc, argv, &ignored));
}

}  // namespace

// The item belongs to the queue from here on: the caller must not touch it afterwards, as it may
// already have been delivered and freed.
void post(napi_threadsafe_function tsfn, Item* item) {
  // The queue is unbounded, so a non-blocking post never fails for lack of
  // room; it fails only once the function is closing.
  if (napi_call_threadsafe_function(tsfn, item, napi_tsfn_nonblocking) != napi_ok) delete item;
}

void CodeItem::deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>&) {
  napi_value argv[] = {number(env, code_)};
  call(env, fn, 1, argv);
}

SessionItem::SessionItem(int event, const vlox::Session& s)
    : event_(event),
      session_id_(s.sessionId()),
      stream_id_(s.streamId()),
      meeting_id_(s.meetingId()),
      stat_time_(s.statTime()),
      status_(s.status()) {}

// The flags are derived from status: 0 gives isActive, 1 gives isPaused, and any other value
// leaves both false.
void SessionItem::deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>&) {
  napi_value session = object(env);
  set(env, session, "sessionId", string(env, session_id_));
  set(env, session, "streamId", string(env, stream_id_));
  set(env, session, "meetingId", string(env, meeting_id_));
  set(env, session, "statTime", number(env, stat_time_));
  set(env, session, "status", number(env, status_));
  set(env, session, "isActive", boolean(env, status_ == 0));
  set(env, session, "isPaused", boolean(env, status_ == 1));
  napi_value argv[] = {number(env, event_), session};
  call(env, fn, 2, argv);
}

void UserItem::deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>&) {
  napi_value participant = object(env);
  set(env, participant, "id", number(env, id_));
  set(env, participant, "name", string(env, name_));
  napi_value argv[] = {number(env, event_), participant};
  call(env, fn, 2, argv);
}

void TextItem::deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>&) {
  napi_value argv[] = {string(env, text_)};
  call(env, fn, 1, argv);
}

MediaItem* MediaItem::create(const std::vector<unsigned char>& payload, unsigned long timestamp,
                             const vlox::Metadata& meta) {
  const std::string& name = meta.userNameRef();
  // One block holds the object, then the payload, then the name without a terminating zero. With
  // 100 payload bytes and a 5-byte name, the name starts at bytes() + 100. The block is larger
  // than sizeof(MediaItem), which is why the class has its own operator delete without a size.
  void* memory = ::operator new(sizeof(MediaItem) + payload.size() + name.size());
  auto* item = new (memory) MediaItem(payload.size(), name.size(), timestamp, meta.userId());
  std::memcpy(item->bytes(), payload.data(), payload.size());
  if (!name.empty()) std::memcpy(item->bytes() + payload.size(), name.data(), name.size());
  return item;
}

// The values read from the item's fields are made first, while self still owns it; once the Buffer
// has taken the item over, only argv is used.
void MediaItem::deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>& self) {
  napi_value argv[5];
  argv[1] = number(env, static_cast<double>(size_));
  argv[2] = number(env, static_cast<double>(timestamp_));
  check(env, napi_create_string_utf8(env, name(), name_size_, &argv[3]));
  argv[4] = number(env, user_id_);
  // This starting status sends payloads below the threshold straight to the copy: 65535 bytes are
  // copied, 65536 are offered as an external Buffer first.
  napi_status status = napi_no_external_buffers_allowed;
  if (size_ >= kExternalBufferMin) {
    // The Buffer owns the item from here on; nothing else writes its bytes.
    status = napi_create_external_buffer(
        env, size_, bytes(),
        [](napi_env, void*, void* hint) { delete static_cast<MediaItem*>(hint); }, this, &argv[0]);
    // Ownership moves only on success. From then on the Buffer's finalizer deletes the item;
    // without the release, callItem would free it as well.
    if (status == napi_ok) self.release();
  }
  // Runtimes that forbid external buffers get a copy.
  if (status == napi_no_external_buffers_allowed) {
    void* ignored;
    status = napi_create_buffer_copy(env, size_, bytes(), &ignored, &argv[0]);
  }
  check(env, status);
  call(env, fn, 5, argv);
}

}  // namespace vlox_node
