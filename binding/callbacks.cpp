// The nine callback setters. Each installs the script function in a new
// thread-safe function and registers with the core a delivering function that
// copies the notification into one queued item and posts it. The delivering
// function holds the thread-safe function it posts to; the core serialises it
// with the registration that replaces it, so a replaced function can be
// released as soon as the new registration has returned.
#include "guard.h"
#include "node_client.h"

namespace vlox_node {

template <typename Register>
Napi::Value NodeClient::install(const Napi::CallbackInfo& info, Tsfn& slot,
                                const char* resourceName, Register registerWith, bool media) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  if (info.Length() < 1 || !info[0].IsFunction())
    return throwTypeError(env, "Function argument expected");
  vlox::Client& client = core();
  Napi::Function target = info[0].As<Napi::Function>();
  if (media)
    target =
        env.GetInstanceData<ModuleData>()->media_caller.Value().Call({target}).As<Napi::Function>();
  Tsfn fresh = Tsfn::New(env, target, resourceName, 0, 1);
  Tsfn previous = slot;
  slot = fresh;
  struct ReleaseOnExit {
    Tsfn tsfn;
    ~ReleaseOnExit() {
      if (tsfn) tsfn.Release();
    }
  } releasePrevious{previous};
  registerWith(client, static_cast<napi_threadsafe_function>(fresh));
  return Napi::Boolean::New(env, true);
}

Napi::Value NodeClient::setOnJoinConfirm(const Napi::CallbackInfo& info) {
  return install(info, tsfn_join_confirm_, "JoinConfirmCallback",
                 [](vlox::Client& c, napi_threadsafe_function tsfn) {
                   c.setOnJoinConfirm([tsfn](int code) { post(tsfn, new CodeItem(code)); });
                 });
}

Napi::Value NodeClient::setOnSessionUpdate(const Napi::CallbackInfo& info) {
  return install(info, tsfn_session_update_, "SessionUpdateCallback",
                 [](vlox::Client& c, napi_threadsafe_function tsfn) {
                   c.setOnSessionUpdate([tsfn](int event, const vlox::Session& s) {
                     post(tsfn, new SessionItem(event, s));
                   });
                 });
}

Napi::Value NodeClient::setOnUserUpdate(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  try {
    return install(info, tsfn_user_update_, "UserUpdateCallback",
                   [](vlox::Client& c, napi_threadsafe_function tsfn) {
                     c.setOnUserUpdate([tsfn](int event, const vlox::Participant& p) {
                       post(tsfn, new UserItem(event, p));
                     });
                   });
  } catch (const vlox::Exception& e) {
    // The subscription that comes with the registration failed; the function
    // stays installed.
    Napi::Error::New(env, e.what()).ThrowAsJavaScriptException();
    return env.Null();
  }
}

namespace {

template <typename Setter>
auto mediaRegistration(Setter set) {
  return [set](vlox::Client& c, napi_threadsafe_function tsfn) {
    (c.*set)([tsfn](const std::vector<unsigned char>& payload, unsigned long timestamp,
                    const vlox::Metadata& meta) {
      post(tsfn, MediaItem::create(payload, timestamp, meta));
    });
  };
}

}  // namespace

Napi::Value NodeClient::setOnDeskshareData(const Napi::CallbackInfo& info) {
  return install(info, tsfn_deskshare_data_, "DeskshareDataCallback",
                 mediaRegistration(&vlox::Client::setOnDeskshareData), true);
}

Napi::Value NodeClient::setOnAudioData(const Napi::CallbackInfo& info) {
  return install(info, tsfn_audio_data_, "AudioDataCallback",
                 mediaRegistration(&vlox::Client::setOnAudioData), true);
}

Napi::Value NodeClient::setOnVideoData(const Napi::CallbackInfo& info) {
  return install(info, tsfn_video_data_, "VideoDataCallback",
                 mediaRegistration(&vlox::Client::setOnVideoData), true);
}

Napi::Value NodeClient::setOnTranscriptData(const Napi::CallbackInfo& info) {
  return install(info, tsfn_transcript_data_, "TranscriptDataCallback",
                 mediaRegistration(&vlox::Client::setOnTranscriptData), true);
}

Napi::Value NodeClient::setOnLeave(const Napi::CallbackInfo& info) {
  return install(info, tsfn_leave_, "LeaveCallback",
                 [](vlox::Client& c, napi_threadsafe_function tsfn) {
                   c.setOnLeave([tsfn](int reason) { post(tsfn, new CodeItem(reason)); });
                 });
}

Napi::Value NodeClient::setOnEventEx(const Napi::CallbackInfo& info) {
  return install(
      info, tsfn_event_ex_, "EventExCallback", [](vlox::Client& c, napi_threadsafe_function tsfn) {
        c.setOnEventEx([tsfn](const std::string& text) { post(tsfn, new TextItem(text)); });
      });
}

}  // namespace vlox_node
