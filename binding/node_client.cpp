// Class definition, construction and destruction, lifecycle methods and join.
#include "node_client.h"

#include "constants.h"
#include "guard.h"
#include "media_caller.h"

namespace vlox_node {

namespace {

void cleanupEnvironment(void* arg) {
  std::unique_ptr<std::shared_ptr<EnvState>> state(static_cast<std::shared_ptr<EnvState>*>(arg));
  (*state)->closing = true;
  for (NodeClient* client : (*state)->clients) client->stopDeliveries();
}

}  // namespace

Napi::Object NodeClient::init(Napi::Env env, Napi::Object exports) {
  Napi::Function ctor =
      DefineClass(env, "Client",
                  {
                      StaticMethod("initialize", &NodeClient::initialize, napi_static),
                      StaticMethod("uninitialize", &NodeClient::uninitialize, napi_static),
                      InstanceMethod("join", &NodeClient::join),
                      InstanceMethod("poll", &NodeClient::poll),
                      InstanceMethod("release", &NodeClient::release),
                      InstanceMethod("uuid", &NodeClient::uuid),
                      InstanceMethod("streamId", &NodeClient::streamId),
                      InstanceMethod("enableAudio", &NodeClient::enableAudio),
                      InstanceMethod("enableVideo", &NodeClient::enableVideo),
                      InstanceMethod("enableTranscript", &NodeClient::enableTranscript),
                      InstanceMethod("setDeskshareParams", &NodeClient::setDeskshareParams),
                      InstanceMethod("setAudioParams", &NodeClient::setAudioParams),
                      InstanceMethod("setVideoParams", &NodeClient::setVideoParams),
                      InstanceMethod("onJoinConfirm", &NodeClient::setOnJoinConfirm),
                      InstanceMethod("onSessionUpdate", &NodeClient::setOnSessionUpdate),
                      InstanceMethod("onUserUpdate", &NodeClient::setOnUserUpdate),
                      InstanceMethod("onDeskshareData", &NodeClient::setOnDeskshareData),
                      InstanceMethod("onAudioData", &NodeClient::setOnAudioData),
                      InstanceMethod("onVideoData", &NodeClient::setOnVideoData),
                      InstanceMethod("onTranscriptData", &NodeClient::setOnTranscriptData),
                      InstanceMethod("onLeave", &NodeClient::setOnLeave),
                      InstanceMethod("onEventEx", &NodeClient::setOnEventEx),
                      InstanceMethod("subscribeEvent", &NodeClient::subscribeEvent),
                      InstanceMethod("unsubscribeEvent", &NodeClient::unsubscribeEvent),
                  });

  auto data = new ModuleData{Napi::Persistent(ctor), std::make_shared<EnvState>(),
                             Napi::Persistent(compileMediaCallerFactory(env))};
  env.SetInstanceData<ModuleData>(data);
  auto* hookState = new std::shared_ptr<EnvState>(data->state);
  if (napi_add_env_cleanup_hook(env, cleanupEnvironment, hookState) != napi_ok) {
    delete hookState;
    NAPI_THROW(Napi::Error::New(env), exports);
  }

  exports.Set("Client", ctor);
  addConstants(env, exports);
  return exports;
}

NodeClient::NodeClient(const Napi::CallbackInfo& info) : Napi::ObjectWrap<NodeClient>(info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  env_state_ = env.GetInstanceData<ModuleData>()->state;
  env_state_->clients.insert(this);
  try {
    client_ = std::make_unique<vlox::Client>();
  } catch (const vlox::Exception& e) {
    Napi::Error::New(env, e.what()).ThrowAsJavaScriptException();
  }
}

NodeClient::~NodeClient() {
  // No delivering function runs once the core client is gone; only then may the
  // thread-safe functions go.
  client_.reset();
  env_state_->clients.erase(this);
  // At teardown the platform finalizes the functions itself, possibly already.
  if (env_state_->closing) return;
  for (Tsfn* slot : {&tsfn_join_confirm_, &tsfn_session_update_, &tsfn_user_update_,
                     &tsfn_deskshare_data_, &tsfn_audio_data_, &tsfn_video_data_,
                     &tsfn_transcript_data_, &tsfn_leave_, &tsfn_event_ex_}) {
    if (*slot) slot->Release();
  }
}

vlox::Client& NodeClient::core() {
  if (!client_) throw Napi::Error::New(Env(), "Client is not available");
  return *client_;
}

Napi::Value NodeClient::initialize(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  std::string arg1 = info.Length() > 0 && info[0].IsString()
                         ? info[0].As<Napi::String>().Utf8Value()
                         : std::string();
  int arg2 = info.Length() > 1 && info[1].IsNumber() ? info[1].As<Napi::Number>().Int32Value() : 1;
  std::string arg3;
  bool hasArg3 = info.Length() > 2 && info[2].IsString();
  if (hasArg3) arg3 = info[2].As<Napi::String>().Utf8Value();
  return guardCore(env,
                   [&] { vlox::Client::initialize(arg1, arg2, hasArg3 ? arg3.c_str() : nullptr); });
}

Napi::Value NodeClient::uninitialize(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  vlox::Client::uninitialize();
  return Napi::Boolean::New(env, true);
}

Napi::Value NodeClient::join(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  if (info.Length() < 4) return throwTypeError(env, "Wrong number of arguments");
  for (size_t i = 0; i < 4; ++i)
    if (!info[i].IsString()) return throwTypeError(env, "Wrong arguments");
  std::string s[4];
  for (size_t i = 0; i < 4; ++i) s[i] = info[i].As<Napi::String>().Utf8Value();
  int n = info.Length() > 4 && info[4].IsNumber() ? info[4].As<Napi::Number>().Int32Value() : -1;
  vlox::Client& client = core();
  return guardCore(env, [&] { client.join(s[0], s[1], s[2], s[3], n); });
}

Napi::Value NodeClient::poll(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  vlox::Client& client = core();
  return guardCore(env, [&] { client.poll(); });
}

Napi::Value NodeClient::release(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  vlox::Client& client = core();
  return guardCore(env, [&] { client.release(); });
}

Napi::Value NodeClient::uuid(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  return Napi::String::New(env, core().uuid());
}

Napi::Value NodeClient::streamId(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  return Napi::String::New(env, core().streamId());
}

}  // namespace vlox_node
