// Test-only addon: the stand-in library's control interface for script tests.
// It links the same libvloxdk.so.0 as vlox.node, so both see one library.
#include <napi.h>

#include <string>

#include "vloxsim/vloxsim.h"

namespace {

using vloxsim::Kind;

// Maps a script's name for an event to its Kind. An unknown name throws, and the script sees a
// TypeError, so a misspelt kind fails the test instead of firing some other event.
Kind kindOf(Napi::Env env, const std::string& name) {
  static const std::pair<const char*, Kind> kKinds[] = {{"joinConfirm", Kind::JoinConfirm},
                                                        {"sessionUpdate", Kind::SessionUpdate},
                                                        {"userUpdate", Kind::UserUpdate},
                                                        {"audio", Kind::AudioData},
                                                        {"video", Kind::VideoData},
                                                        {"deskshare", Kind::DsData},
                                                        {"transcript", Kind::TranscriptData},
                                                        {"leave", Kind::Leave},
                                                        {"eventEx", Kind::EventEx}};
  for (const auto& k : kKinds)
    if (name == k.first) return k.second;
  throw Napi::TypeError::New(env, "unknown kind " + name);
}

// A Buffer is copied byte for byte by its length, zeros and invalid UTF-8 included; anything else
// is converted to a string and taken as UTF-8. Tests that need exact bytes must therefore pass a
// Buffer.
std::string bytesOf(const Napi::Value& v) {
  if (v.IsBuffer()) {
    auto b = v.As<Napi::Buffer<char>>();
    return std::string(b.Data(), b.Length());
  }
  return v.ToString().Utf8Value();
}

// The fallback applies only when the key is absent. A key that is present but undefined converts
// to NaN, which reads as 0.
int intOf(const Napi::Object& o, const char* key, int fallback = 0) {
  return o.Has(key) ? o.Get(key).ToNumber().Int32Value() : fallback;
}

bool flagOf(const Napi::Object& o, const char* key) {
  return o.Has(key) && o.Get(key).ToBoolean().Value();
}

// Builds the event that fire and reportFirst deliver from a plain script object. `kind` is
// required, since kindOf throws on an unknown name. Strings, guards, payload and timestamp are
// assigned only when their key is present and otherwise keep the defaults of Event; the numbers
// read through intOf become 0 and the flags false.
vloxsim::Event eventOf(Napi::Env env, const Napi::Object& o) {
  vloxsim::Event e;
  e.kind = kindOf(env, o.Get("kind").ToString().Utf8Value());
  e.code = intOf(o, "code");
  e.null_record = flagOf(o, "nullRecord");
  if (o.Has("sessionId")) e.session_id = bytesOf(o.Get("sessionId"));
  if (o.Has("streamId")) e.stream_id = bytesOf(o.Get("streamId"));
  // The number becomes the pointer the handler receives (see guarded in state.cpp), so 16 hands
  // over address 16. It is read as 32 bits, which cannot reach the UINTPTR_MAX of a 64-bit build
  // that means no guard.
  if (o.Has("sessionIdGuard"))
    e.session_id_guard = o.Get("sessionIdGuard").ToNumber().Uint32Value();
  if (o.Has("streamIdGuard")) e.stream_id_guard = o.Get("streamIdGuard").ToNumber().Uint32Value();
  if (o.Has("meetingId")) e.meeting_id = bytesOf(o.Get("meetingId"));
  e.stat_time = intOf(o, "statTime");
  e.status = intOf(o, "status");
  e.participant_id = intOf(o, "participantId");
  if (o.Has("participantName")) e.participant_name = bytesOf(o.Get("participantName"));
  e.null_participant_name = flagOf(o, "nullParticipantName");
  if (o.Has("payload")) {
    std::string bytes = bytesOf(o.Get("payload"));
    e.payload.assign(bytes.begin(), bytes.end());
  }
  e.null_payload = flagOf(o, "nullPayload");
  // Giving a size, even 0, replaces the payload's own length: a 4-byte payload with size 0 is
  // reported as 0 bytes. Without the key the handler gets the real length. `length` does the same
  // for the text of an eventEx.
  if (o.Has("size")) e.override_size = true, e.size = intOf(o, "size");
  if (o.Has("timestamp")) {
    Napi::Value t = o.Get("timestamp");
    bool lossless;
    // A BigInt carries all 64 bits; a plain number is exact only up to 2^53. `lossless` is there
    // because the call demands it and is not looked at.
    e.timestamp = t.IsBigInt() ? t.As<Napi::BigInt>().Uint64Value(&lossless)
                               : static_cast<unsigned long>(t.ToNumber().Int64Value());
  }
  e.null_metadata = flagOf(o, "nullMetadata");
  if (o.Has("userName")) e.user_name = bytesOf(o.Get("userName"));
  e.null_user_name = flagOf(o, "nullUserName");
  e.user_id = intOf(o, "userId");
  if (o.Has("text")) e.text = bytesOf(o.Get("text"));
  e.null_text = flagOf(o, "nullText");
  if (o.Has("length")) e.override_length = true, e.length = intOf(o, "length");
  return e;
}

// A missing argument, one that is not a string and an unknown word all mean the calling thread;
// unlike kindOf, this does not throw.
vloxsim::Where whereOf(const Napi::CallbackInfo& info, size_t index) {
  if (info.Length() <= index || !info[index].IsString()) return vloxsim::Where::Caller;
  std::string w = info[index].As<Napi::String>().Utf8Value();
  if (w == "thread") return vloxsim::Where::LibraryThread;
  if (w == "poll") return vloxsim::Where::NextPoll;
  return vloxsim::Where::Caller;
}

// Scripts name a handle by the number lastHandle gave them, never by a pointer. Fire and Flood
// test the result for null before they use it.
vlox_csdk* handleOf(const Napi::CallbackInfo& info) {
  return vloxsim::handleById(static_cast<uint64_t>(info[0].ToNumber().Int64Value()));
}

// Copies one logged call into a plain object, so the script keeps its own snapshot. 64-bit numbers
// go over as doubles, exact up to 2^53; handle ids take the same way here as in lastHandle, so the
// two can be compared in a script.
Napi::Object callToObject(Napi::Env env, const vloxsim::Call& c) {
  Napi::Object o = Napi::Object::New(env);
  o.Set("function", c.function);
  o.Set("handle", Napi::Number::New(env, static_cast<double>(c.handle)));
  Napi::Array strings = Napi::Array::New(env, c.strings.size());
  // null_strings runs parallel to strings and must have an entry for each. It lets a test tell a
  // null argument from an empty string.
  for (size_t i = 0; i < c.strings.size(); ++i)
    strings.Set(i, c.null_strings[i] ? env.Null() : Napi::String::New(env, c.strings[i]));
  o.Set("strings", strings);
  Napi::Array ints = Napi::Array::New(env, c.ints.size());
  for (size_t i = 0; i < c.ints.size(); ++i)
    ints.Set(i, Napi::Number::New(env, static_cast<double>(c.ints[i])));
  o.Set("ints", ints);
  // Only a vlox_config call carries parameters. Within it, `audio`, `video` and `ds` are set just
  // for the blocks the call had, so a test reads a missing property as a block not given.
  if (c.function == "vlox_config") {
    o.Set("nullParams", c.null_params);
    if (c.has_audio) {
      Napi::Object a = Napi::Object::New(env);
      a.Set("contentType", c.audio.content_type);
      a.Set("codec", c.audio.codec);
      a.Set("sampleRate", c.audio.sample_rate);
      a.Set("channel", c.audio.channel);
      a.Set("dataOpt", c.audio.data_opt);
      a.Set("duration", c.audio.duration);
      a.Set("frameSize", c.audio.frame_size);
      o.Set("audio", a);
    }
    if (c.has_video) {
      Napi::Object v = Napi::Object::New(env);
      v.Set("contentType", c.video.content_type);
      v.Set("codec", c.video.codec);
      v.Set("resolution", c.video.resolution);
      v.Set("dataOpt", c.video.data_opt);
      v.Set("fps", c.video.fps);
      o.Set("video", v);
    }
    if (c.has_ds) {
      Napi::Object d = Napi::Object::New(env);
      d.Set("contentType", c.ds.content_type);
      d.Set("codec", c.ds.codec);
      d.Set("resolution", c.ds.resolution);
      d.Set("fps", c.ds.fps);
      o.Set("ds", d);
    }
  }
  Napi::Array events = Napi::Array::New(env, c.events.size());
  for (size_t i = 0; i < c.events.size(); ++i) events.Set(i, c.events[i]);
  o.Set("events", events);
  o.Set("fullTable", c.full_table);
  o.Set("result", c.result);
  return o;
}

// With a string as first argument the calls asked for are those of that function; any other
// argument, or none, asks for the whole log.
Napi::Value Calls(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  auto calls = info.Length() > 0 && info[0].IsString()
                   ? vloxsim::calls(info[0].As<Napi::String>().Utf8Value())
                   : vloxsim::calls();
  Napi::Array out = Napi::Array::New(env, calls.size());
  for (size_t i = 0; i < calls.size(); ++i) out.Set(i, callToObject(env, calls[i]));
  return out;
}

Napi::Value Inject(const Napi::CallbackInfo& info) {
  // Without a third argument the result is injected once.
  int times = info.Length() > 2 ? info[2].ToNumber().Int32Value() : 1;
  vloxsim::inject(info[0].ToString().Utf8Value(), info[1].ToNumber().Int32Value(), times);
  return info.Env().Undefined();
}

Napi::Value Reset(const Napi::CallbackInfo& info) {
  vloxsim::reset();
  return info.Env().Undefined();
}

Napi::Value ClearCalls(const Napi::CallbackInfo& info) {
  vloxsim::clearCalls();
  return info.Env().Undefined();
}

// The calling thread's newest handle: a worker's own clients, whatever other
// threads make meanwhile.
Napi::Value LastHandle(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(vloxsim::lastHandleId()));
}

// The process's newest handle, made on any thread.
Napi::Value LastHandleOfProcess(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), static_cast<double>(vloxsim::lastHandleIdOfProcess()));
}

Napi::Value Fire(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  vlox_csdk* handle = handleOf(info);
  // The `&&` matters: with no handle the event is not even read, so a bad kind then gives false
  // and not a TypeError.
  bool live =
      handle && vloxsim::fire(handle, eventOf(env, info[1].As<Napi::Object>()), whereOf(info, 2));
  return Napi::Boolean::New(env, live);
}

Napi::Value Flood(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  vlox_csdk* handle = handleOf(info);
  // Checked before the other arguments are converted, as in Fire: a handle that is gone gives
  // false whatever kind was named.
  if (handle == nullptr) return Napi::Boolean::New(env, false);
  double perSecond = info.Length() > 4 ? info[4].ToNumber().DoubleValue() : 0;
  vloxsim::flood(handle, kindOf(env, info[1].ToString().Utf8Value()),
                 static_cast<uint64_t>(info[2].ToNumber().Int64Value()),
                 info[3].ToNumber().Int32Value(), perSecond);
  return Napi::Boolean::New(env, true);
}

// Runs on the script's thread and returns only when the library's wait does, so no other script of
// that thread runs meanwhile.
Napi::Value WaitFloods(const Napi::CallbackInfo& info) {
  vloxsim::waitFloods();
  return info.Env().Undefined();
}

// The samples become a Float64Array in the order the library gives them; as doubles they are exact
// up to 2^53 ns, about 104 days.
Napi::Value FloodHandlerNanos(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  auto nanos = vloxsim::floodHandlerNanos();
  Napi::Float64Array out = Napi::Float64Array::New(env, nanos.size());
  for (size_t i = 0; i < nanos.size(); ++i) out[i] = static_cast<double>(nanos[i]);
  return out;
}

// reportFirst(function, event, times = 1): the lock-order mode (vloxsim.h).
Napi::Value ReportFirst(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  int times = info.Length() > 2 ? info[2].ToNumber().Int32Value() : 1;
  vloxsim::reportFirst(info[0].ToString().Utf8Value(), eventOf(env, info[1].As<Napi::Object>()),
                       times);
  return env.Undefined();
}

Napi::Value Initialized(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), vloxsim::initialized());
}

// Runs once for each environment that loads the addon, workers included. The functions exported
// keep no state of their own: calls, injections and handles live in the library, which all
// environments of the process share, so a reset in one is felt by the others.
Napi::Object Init(Napi::Env env, Napi::Object exports) {
  // The tests join other URLs than "sim:" and fire the callbacks themselves.
  vloxsim::silenceForeignJoinNotice();
  exports.Set("calls", Napi::Function::New(env, Calls));
  exports.Set("inject", Napi::Function::New(env, Inject));
  exports.Set("reset", Napi::Function::New(env, Reset));
  exports.Set("clearCalls", Napi::Function::New(env, ClearCalls));
  exports.Set("lastHandle", Napi::Function::New(env, LastHandle));
  exports.Set("lastHandleOfProcess", Napi::Function::New(env, LastHandleOfProcess));
  exports.Set("fire", Napi::Function::New(env, Fire));
  exports.Set("flood", Napi::Function::New(env, Flood));
  exports.Set("waitFloods", Napi::Function::New(env, WaitFloods));
  exports.Set("floodHandlerNanos", Napi::Function::New(env, FloodHandlerNanos));
  exports.Set("initialized", Napi::Function::New(env, Initialized));
  exports.Set("reportFirst", Napi::Function::New(env, ReportFirst));
  return exports;
}

}  // namespace

NODE_API_MODULE(vlox_control, Init)
