// Media configuration methods: parameter records and media types.
#include "node_client.h"
#include "params_reader.h"
#include "script_errors.h"

namespace vlox_node {

// One body serves the three parameter records: `read` turns the script object into a Record and
// `set` is the client member that takes it.
template <typename Record, typename Reader, typename Setter>
Napi::Value NodeClient::setParams(const Napi::CallbackInfo& info, Reader read, Setter set) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  Napi::Object object =
      firstArgument<Napi::Object>(info, &Napi::Value::IsObject, "Object argument expected");
  // Fetched before the object is read, so a client that is gone throws whatever the object holds.
  vlox::Client& client = core();
  Record record = read(object);
  // A library error is thrown from here as a script error, so true is returned only after the
  // setter has succeeded.
  guardCore(env, [&] { (client.*set)(record); });
  return Napi::Boolean::New(env, true);
}

// Record is spelled out because no argument lets it be deduced; the reader and setter types are.
Napi::Value NodeClient::setAudioParams(const Napi::CallbackInfo& info) {
  return setParams<vlox::AudioParams>(info, readAudioParams, &vlox::Client::setAudioParams);
}

Napi::Value NodeClient::setVideoParams(const Napi::CallbackInfo& info) {
  return setParams<vlox::VideoParams>(info, readVideoParams, &vlox::Client::setVideoParams);
}

Napi::Value NodeClient::setDeskshareParams(const Napi::CallbackInfo& info) {
  return setParams<vlox::DeskshareParams>(info, readDsParams, &vlox::Client::setDeskshareParams);
}

template <typename Enable>
Napi::Value NodeClient::setEnabled(const Napi::CallbackInfo& info, Enable enable) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  Napi::Boolean on =
      firstArgument<Napi::Boolean>(info, &Napi::Value::IsBoolean, "Boolean argument expected");
  (core().*enable)(on.Value());
  // True means the call was made, not the new state: enableAudio(false) returns true as well.
  return Napi::Boolean::New(env, true);
}

Napi::Value NodeClient::enableAudio(const Napi::CallbackInfo& info) {
  return setEnabled(info, &vlox::Client::enableAudio);
}

Napi::Value NodeClient::enableVideo(const Napi::CallbackInfo& info) {
  return setEnabled(info, &vlox::Client::enableVideo);
}

Napi::Value NodeClient::enableTranscript(const Napi::CallbackInfo& info) {
  return setEnabled(info, &vlox::Client::enableTranscript);
}

}  // namespace vlox_node
