// The script class "Client": one core client per script object, and one
// thread-safe function per kind of callback carrying notifications from the
// library's thread to the script thread.
#pragma once

#include <napi.h>

#include <memory>
#include <unordered_set>

#include "core/client.h"
#include "lane.h"
#include "queued_items.h"

namespace vlox_node {

class NodeClient;

// Per-environment state. An environment cleanup hook stops the deliveries of
// the environment's clients before the platform finalizes their thread-safe
// functions, which it may do before the script objects are finalized.
struct EnvState {
  std::unordered_set<NodeClient*> clients;
  bool closing = false;
  Pump pump;
};

// Instance data of one environment.
struct ModuleData {
  Napi::FunctionReference constructor;
  std::shared_ptr<EnvState> state;
  Napi::FunctionReference media_caller;   // see media_caller.h
  Napi::FunctionReference set_immediate;  // the platform's, as found at load
  Napi::FunctionReference pump_turn;      // see lane.h
};

class NodeClient : public Napi::ObjectWrap<NodeClient> {
 public:
  static Napi::Object init(Napi::Env env, Napi::Object exports);

  explicit NodeClient(const Napi::CallbackInfo& info);
  ~NodeClient() override;
  NodeClient(const NodeClient&) = delete;
  NodeClient& operator=(const NodeClient&) = delete;

  // Environment teardown: destroys the core client, so that no core callback
  // runs once this has returned.
  void destroyCoreClient() { client_.reset(); }
  // The leave notice has been delivered: the client no longer holds the event
  // loop or its script object.
  void leaveNoticed(Napi::Env env);

 private:
  static Napi::Value initialize(const Napi::CallbackInfo& info);
  static Napi::Value uninitialize(const Napi::CallbackInfo& info);
  Napi::Value join(const Napi::CallbackInfo& info);
  Napi::Value poll(const Napi::CallbackInfo& info);
  Napi::Value release(const Napi::CallbackInfo& info);
  Napi::Value uuid(const Napi::CallbackInfo& info);
  Napi::Value streamId(const Napi::CallbackInfo& info);
  Napi::Value enableAudio(const Napi::CallbackInfo& info);
  Napi::Value enableVideo(const Napi::CallbackInfo& info);
  Napi::Value enableTranscript(const Napi::CallbackInfo& info);
  Napi::Value setDeskshareParams(const Napi::CallbackInfo& info);
  Napi::Value setAudioParams(const Napi::CallbackInfo& info);
  Napi::Value setVideoParams(const Napi::CallbackInfo& info);
  Napi::Value setOnJoinConfirm(const Napi::CallbackInfo& info);
  Napi::Value setOnSessionUpdate(const Napi::CallbackInfo& info);
  Napi::Value setOnUserUpdate(const Napi::CallbackInfo& info);
  Napi::Value setOnDeskshareData(const Napi::CallbackInfo& info);
  Napi::Value setOnAudioData(const Napi::CallbackInfo& info);
  Napi::Value setOnVideoData(const Napi::CallbackInfo& info);
  Napi::Value setOnTranscriptData(const Napi::CallbackInfo& info);
  Napi::Value setOnLeave(const Napi::CallbackInfo& info);
  Napi::Value setOnEventEx(const Napi::CallbackInfo& info);
  Napi::Value subscribeEvent(const Napi::CallbackInfo& info);
  Napi::Value unsubscribeEvent(const Napi::CallbackInfo& info);

  using Method = Napi::Value (NodeClient::*)(const Napi::CallbackInfo&);
  // Prototype methods check their receiver themselves: a method called with
  // `new`, or on anything but a client of this module (by its type tag), throws
  // a TypeError before anything is unwrapped.
  template <Method member>
  static Napi::Value dispatch(const Napi::CallbackInfo& info);
  template <Method member>
  static napi_property_descriptor method(Napi::Env env, const char* name);

  // The core client; throws when it is gone (a failed construction, or an
  // environment that is shutting down).
  vlox::Client& core();
  // Installs a script function in `slot` and registers its delivering function
  // through `registerWith`, which receives the new thread-safe function. A media
  // callback is installed through the environment's media caller.
  template <typename Register>
  Napi::Value install(const Napi::CallbackInfo& info, Lane::Ptr& slot, const char* resourceName,
                      Register registerWith, bool media = false);
  template <typename Record, typename Reader, typename Setter>
  Napi::Value setParams(const Napi::CallbackInfo& info, Reader read, Setter set);
  template <typename Enable>
  Napi::Value setEnabled(const Napi::CallbackInfo& info, Enable enable);
  template <typename Change>
  Napi::Value changeSubscriptions(const Napi::CallbackInfo& info, Change change);
  // A successful join: the script object is held, and its lanes hold the event
  // loop, until release() or the leave notice.
  void startHold(Napi::Env env);
  static void registerLeave(vlox::Client& client, Lane* lane);
  void endHold(Napi::Env env);
  // release(): no core callback runs any more; every lane is closed, so the
  // script functions are let go once what was posted has been delivered.
  void dropScriptFunctions(Napi::Env env);
  template <typename F>
  void forEachSlot(F f) {
    for (Lane::Ptr* slot : {&tsfn_join_confirm_, &tsfn_session_update_, &tsfn_user_update_,
                            &tsfn_deskshare_data_, &tsfn_audio_data_, &tsfn_video_data_,
                            &tsfn_transcript_data_, &tsfn_leave_, &tsfn_event_ex_})
      f(*slot);
  }

  std::unique_ptr<vlox::Client> client_;
  // The nine callback slots.
  Lane::Ptr tsfn_join_confirm_;
  Lane::Ptr tsfn_session_update_;
  Lane::Ptr tsfn_user_update_;
  Lane::Ptr tsfn_deskshare_data_;
  Lane::Ptr tsfn_audio_data_;
  Lane::Ptr tsfn_video_data_;
  Lane::Ptr tsfn_transcript_data_;
  Lane::Ptr tsfn_leave_;
  Lane::Ptr tsfn_event_ex_;
  std::shared_ptr<EnvState> env_state_;
  std::shared_ptr<Hold> hold_;
  bool strong_ = false;  // the script object is held
};

}  // namespace vlox_node
