// The nine callback setters. Each installs the script function in a new lane
// (lane.h) and registers with the core a delivering function that copies the
// notification into one queued item and posts it. The delivering function
// holds the lane it posts to; the core serialises it with the registration
// that replaces it, so a replaced lane can be closed as soon as the new
// registration has returned.
#include "node_client.h"
#include "script_errors.h"

namespace vlox_node {

template <typename Register>
Napi::Value NodeClient::install(const Napi::CallbackInfo& info, Lane::Ptr& slot,
                                const char* resourceName, Register registerWith, bool media) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  if (info.Length() < 1 || !info[0].IsFunction())
    throw Napi::TypeError::New(env, "Function argument expected");
  vlox::Client& client = core();
  Napi::Function target = info[0].As<Napi::Function>();
  if (media)
    target =
        env.GetInstanceData<ModuleData>()->media_caller.Value().Call({target}).As<Napi::Function>();
  Lane::Ptr fresh =
      Lane::create(env, target, resourceName, hold_, env_state_, &slot == &tsfn_leave_);
  Lane::Ptr previous = std::move(slot);
  slot = fresh;
  struct CloseOnExit {
    Napi::Env env;
    Lane::Ptr lane;
    ~CloseOnExit() {
      if (lane) lane->close(env);
    }
  } closePrevious{env, std::move(previous)};
  // The user-update registration also subscribes; when that fails the
  // function stays installed and the error is thrown.
  guardCore(env, [&] { registerWith(client, fresh.get()); });
  return Napi::Boolean::New(env, true);
}

Napi::Value NodeClient::setOnJoinConfirm(const Napi::CallbackInfo& info) {
  return install(info, tsfn_join_confirm_, "JoinConfirmCallback", [](vlox::Client& c, Lane* lane) {
    c.setOnJoinConfirm([lane](int code) { lane->offer([&] { return new CodeItem(code); }); });
  });
}

Napi::Value NodeClient::setOnSessionUpdate(const Napi::CallbackInfo& info) {
  return install(info, tsfn_session_update_, "SessionUpdateCallback",
                 [](vlox::Client& c, Lane* lane) {
                   c.setOnSessionUpdate([lane](int event, const vlox::Session& s) {
                     lane->offer([&] { return new SessionItem(event, s); });
                   });
                 });
}

Napi::Value NodeClient::setOnUserUpdate(const Napi::CallbackInfo& info) {
  return install(info, tsfn_user_update_, "UserUpdateCallback", [](vlox::Client& c, Lane* lane) {
    c.setOnUserUpdate([lane](int event, const vlox::Participant& p) {
      lane->offer([&] { return new UserItem(event, p); });
    });
  });
}

namespace {

template <typename Setter>
auto mediaRegistration(Setter set) {
  return [set](vlox::Client& c, Lane* lane) {
    (c.*set)([lane](const std::vector<unsigned char>& payload, unsigned long timestamp,
                    const vlox::Metadata& meta) {
      lane->offer([&] { return MediaItem::create(payload, timestamp, meta); });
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

void NodeClient::registerLeave(vlox::Client& c, Lane* lane) {
  c.setOnLeave([lane](int reason) { lane->offer([&] { return new CodeItem(reason); }); });
}

Napi::Value NodeClient::setOnLeave(const Napi::CallbackInfo& info) {
  return install(info, tsfn_leave_, "LeaveCallback", &NodeClient::registerLeave);
}

Napi::Value NodeClient::setOnEventEx(const Napi::CallbackInfo& info) {
  return install(info, tsfn_event_ex_, "EventExCallback", [](vlox::Client& c, Lane* lane) {
    c.setOnEventEx(
        [lane](const std::string& text) { lane->offer([&] { return new TextItem(text); }); });
  });
}

}  // namespace vlox_node
