// The ten functions of the library's C interface.
#include <cstring>
#include <string>
#include <utility>

#include "control/report_first.h"
#include "meeting/stream.h"
#include "state.h"
#include "vloxdk/codes.h"

using vloxsim::Call;
using vloxsim::Handle;
using vloxsim::State;
using vloxsim::state;
using vloxsim::threadLastId;

namespace {

using vloxdk::kResultInvalidArgs;
using vloxdk::kResultInvalidStatus;
using vloxdk::kResultNotExist;
using vloxdk::kResultOk;

// Starts the log record of a call on a handle. Callers hold the state mutex. A handle that is not
// found is logged with id 0, and null_handle tells a null pointer apart from an unknown or
// released one.
Call makeCall(const char* function, State& s, const vlox_csdk* handle) {
  Call c;
  c.function = function;
  auto h = vloxsim::findHandle(s, handle);
  c.handle = h ? h->id : 0;
  c.null_handle = handle == nullptr;
  return c;
}

// Both lists grow together, so an index means the same argument in each, and null_strings alone
// says whether the caller passed null.
void addString(Call& c, const char* text) {
  c.null_strings.push_back(text == nullptr);
  c.strings.emplace_back(text ? text : "");
}

// Logs the call and answers an injected code, if one is due.
bool injected(State& s, Call& c, int& code) {
  // code is meaningful only when this returns true. Callers ask after filling in the arguments, so
  // the log shows them, and before their own checks, so an injected code wins over any other
  // result.
  if (!vloxsim::takeInjection(s, c.function, code)) return false;
  c.result = code;
  vloxsim::logCall(s, c);
  return true;
}

// Moves the record into the log, so c must not be used afterwards; callers return or leave its
// scope right after.
int finish(State& s, Call& c, int code) {
  c.result = code;
  vloxsim::logCall(s, std::move(c));
  return code;
}

// Treats the handle's list as a set that keeps its order. With {1, 2} held, subscribing {2, 3, 3}
// gives {1, 2, 3}; unsubscribing {2, 9} then gives {1, 3}. Values already held, or not held when
// removing, are passed over and the result is still kResultOk.
int changeSubscriptions(const char* function, vlox_csdk* handle, int* events, int count,
                        bool subscribe) {
  // Has to come before the lock: it takes the state mutex itself, and a std::mutex cannot be
  // locked twice by one thread.
  vloxsim::reportBeforeCall(function, handle);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  Call c = makeCall(function, s, handle);
  c.ints.push_back(count);
  // Copies only what can be read, since the arguments are checked later, after the log record is
  // complete. A null array with count 0 is accepted and changes nothing.
  if (events != nullptr && count > 0) c.events.assign(events, events + count);
  int code;
  if (injected(s, c, code)) return code;
  auto h = vloxsim::findHandle(s, handle);
  if (!h) return finish(s, c, kResultNotExist);
  if (count < 0 || (count > 0 && events == nullptr)) return finish(s, c, kResultInvalidArgs);
  for (int e : c.events) {
    auto& list = h->subscribed;
    bool held = false;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i] == e) {
        held = true;
        if (!subscribe) list.erase(list.begin() + static_cast<long>(i));
        // The erase shifts the later elements, so the loop must end here. One removal is enough
        // because subscribing never adds a value twice.
        break;
      }
    }
    if (subscribe && !held) list.push_back(e);
  }
  return finish(s, c, kResultOk);
}

}  // namespace

extern "C" {

// The pointer handed out is the address of the Handle itself; the map entry owns it until
// vlox_release erases it. An injected code shows only in the log, as the caller just gets null.
vlox_csdk* vlox_alloc(void) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  Call c;
  c.function = "vlox_alloc";
  int code;
  if (injected(s, c, code)) return nullptr;
  auto h = std::make_shared<Handle>();
  h->id = s.next_id++;
  s.last_id = h->id;
  threadLastId() = h->id;
  vlox_csdk* handle = vloxsim::asCsdk(h.get());
  s.handles[handle] = h;
  c.handle = h->id;
  finish(s, c, kResultOk);
  return handle;
}

// Only arg3 is required; a null arg1 is logged and accepted. Calling again merely sets the flag
// once more.
int vlox_init(const char* arg1, int arg2, const char* arg3) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  Call c;
  c.function = "vlox_init";
  addString(c, arg1);
  addString(c, arg3);
  c.ints.push_back(arg2);
  int code;
  if (injected(s, c, code)) return code;
  if (arg3 == nullptr) return finish(s, c, kResultInvalidArgs);
  s.initialized = true;
  return finish(s, c, kResultOk);
}

// Clears the flag and nothing else: handles and their streams stay, but vlox_join answers
// kResultInvalidStatus until the next vlox_init. No injection is taken, as there is no result to
// carry it.
void vlox_uninit(void) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  Call c;
  c.function = "vlox_uninit";
  s.initialized = false;
  finish(s, c, kResultOk);
}

int vlox_set_callbacks(vlox_csdk* handle, vlox_callbacks* callbacks) {
  vloxsim::reportBeforeCall("vlox_set_callbacks", handle);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  Call c = makeCall("vlox_set_callbacks", s, handle);
  if (callbacks != nullptr) {
    // Reads the table as an array of pointers, which holds only while vlox_callbacks consists of
    // pointer-sized function pointers. The outcome is just logged: a table with empty slots is
    // accepted too.
    const void* const* slots = reinterpret_cast<const void* const*>(callbacks);
    c.full_table = true;
    for (size_t i = 0; i < sizeof(vlox_callbacks) / sizeof(void*); ++i)
      if (slots[i] == nullptr) c.full_table = false;
  }
  int code;
  if (injected(s, c, code)) return code;
  auto h = vloxsim::findHandle(s, handle);
  if (!h) return finish(s, c, kResultNotExist);
  if (callbacks == nullptr) return finish(s, c, kResultInvalidArgs);
  h->callbacks = *callbacks;  // the table lives only during this call
  h->has_callbacks = true;
  return finish(s, c, kResultOk);
}

// Works in stages, with the state mutex released while the old stream stops and the new one
// starts. kResultOk means the request was accepted, even when startStream yields no stream.
int vlox_join(vlox_csdk* handle, const char* s1, const char* s2, const char* s3, const char* s4,
              int n) {
  vloxsim::reportBeforeCall("vlox_join", handle);
  std::shared_ptr<Handle> h;
  vloxsim::JoinRequest request;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call c = makeCall("vlox_join", s, handle);
    for (const char* text : {s1, s2, s3, s4}) addString(c, text);
    c.ints.push_back(n);
    int code;
    if (injected(s, c, code)) return code;
    h = vloxsim::findHandle(s, handle);
    if (!h) return finish(s, c, kResultNotExist);
    // The null tests come first, so acceptsStreamUrl never sees a null s4. Bad arguments are
    // reported before a missing vlox_init or callback table.
    if (!s1 || !s2 || !s3 || !s4 || !vloxsim::acceptsStreamUrl(s4))
      return finish(s, c, kResultInvalidArgs);
    if (!s.initialized || !h->has_callbacks) return finish(s, c, kResultInvalidStatus);
    request = {s1, s2, s3, s4, n};
    finish(s, c, kResultOk);
  }
  // A new join replaces the stream of an earlier one.
  std::shared_ptr<vloxsim::Stream> old;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Moving the pointer out leaves the handle without a stream, so two joins at once cannot both
    // take the same one to stop.
    old = std::move(h->stream);
  }
  if (old) old->stop();
  std::shared_ptr<vloxsim::Stream> stream = vloxsim::startStream(handle, request);
  if (!stream) return kResultOk;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A handler may have released the handle, or joined again, meanwhile.
    if (vloxsim::findHandle(s, handle) == h)
      old = std::exchange(h->stream, stream);
    else
      old = stream;  // nobody else would stop it
  }
  if (old) old->stop();
  return kResultOk;
}

int vlox_poll(vlox_csdk* handle) {
  vloxsim::reportBeforeCall("vlox_poll", handle);
  std::deque<std::function<void()>> due;
  std::shared_ptr<vloxsim::Stream> stream;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call c = makeCall("vlox_poll", s, handle);
    int code;
    if (injected(s, c, code)) return code;
    auto h = vloxsim::findHandle(s, handle);
    if (!h) return finish(s, c, kResultNotExist);
    // Empties the handle's queue in one step. Tasks queued while these run wait for the next poll.
    due.swap(h->poll_queue);
    stream = h->stream;
    finish(s, c, kResultOk);
  }
  // Runs without the lock, so a task may call back into the library. The local shared_ptr keeps
  // the stream alive even if a task releases the handle.
  for (auto& task : due) task();
  if (stream) stream->poll();
  return kResultOk;
}

int vlox_release(vlox_csdk* handle) {
  vloxsim::reportBeforeCall("vlox_release", handle);
  std::shared_ptr<vloxsim::Stream> stream;
  // Held until the stream has stopped: the handle's address cannot be given to
  // a new handle while a step may still report with it.
  std::shared_ptr<Handle> h;
  {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    Call c = makeCall("vlox_release", s, handle);
    int code;
    if (injected(s, c, code)) return code;
    h = vloxsim::findHandle(s, handle);
    if (!h) return finish(s, c, kResultNotExist);
    // Erased under the same lock as the lookup, so of two releases one gets the handle and the
    // other kResultNotExist.
    s.handles.erase(handle);
    h->released.store(true);
    stream = std::move(h->stream);
    finish(s, c, kResultOk);
  }
  // Stopped outside the lock: its thread may be waiting for the lock.
  if (stream) stream->stop();
  return kResultOk;
}

// Replaces the whole configuration: a call with only an audio record also turns has_video and
// has_ds off, and null params turn all three off.
int vlox_config(vlox_csdk* handle, vlox_media_params* params, int media_types, int option) {
  vloxsim::reportBeforeCall("vlox_config", handle);
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  Call c = makeCall("vlox_config", s, handle);
  c.ints.push_back(media_types);
  c.ints.push_back(option);
  c.null_params = params == nullptr;
  // The records are copied by value, so the caller's pointers are not needed after the call.
  if (params != nullptr) {
    if (params->audio_params) c.has_audio = true, c.audio = *params->audio_params;
    if (params->video_params) c.has_video = true, c.video = *params->video_params;
    if (params->ds_params) c.has_ds = true, c.ds = *params->ds_params;
  }
  int code;
  if (injected(s, c, code)) return code;
  auto h = vloxsim::findHandle(s, handle);
  if (!h) return finish(s, c, kResultNotExist);
  // The handle takes its values from the log record, so this must happen before finish moves that
  // record away.
  h->media_types = media_types;
  h->has_audio = c.has_audio;
  h->has_video = c.has_video;
  h->has_ds = c.has_ds;
  h->audio = c.audio;
  h->video = c.video;
  h->ds = c.ds;
  return finish(s, c, kResultOk);
}

int vlox_subscribe_event(vlox_csdk* handle, int* events, int count) {
  return changeSubscriptions("vlox_subscribe_event", handle, events, count, true);
}

int vlox_unsubscribe_event(vlox_csdk* handle, int* events, int count) {
  return changeSubscriptions("vlox_unsubscribe_event", handle, events, count, false);
}

}  // extern "C"
