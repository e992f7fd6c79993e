/*
 * Builds audio, video and deskshare parameter records from script objects. A reader starts from a
 * default-constructed record and passes it through readInt key by key, so a setter runs only for a
 * property holding a number. No state is kept between calls.
 */
#include "params_reader.h"

namespace vlox_node {

namespace {

template <typename Record>
void readInt(const Napi::Object& object, const char* key, Record& record,
             void (Record::*set)(int)) {
  // Has follows the prototype chain, so an inherited property counts too.
  if (!object.Has(key)) return;
  Napi::Value value = object.Get(key);
  // Int32Value drops the fraction and wraps to 32 bits: 20.7 gives 20, 4294967297 gives 1, NaN
  // gives 0. The string "20" is skipped.
  if (value.IsNumber()) (record.*set)(value.As<Napi::Number>().Int32Value());
}

}  // namespace

vlox::AudioParams readAudioParams(const Napi::Object& o) {
  vlox::AudioParams p;
  // Record is named here because deduction would conflict: p gives AudioParams, the inherited
  // setter BaseMediaParams.
  readInt<vlox::BaseMediaParams>(o, "contentType", p, &vlox::BaseMediaParams::setContentType);
  readInt<vlox::BaseMediaParams>(o, "codec", p, &vlox::BaseMediaParams::setCodec);
  readInt(o, "sampleRate", p, &vlox::AudioParams::setSampleRate);
  readInt(o, "channel", p, &vlox::AudioParams::setChannel);
  readInt<vlox::BaseMediaParams>(o, "dataOpt", p, &vlox::BaseMediaParams::setDataOpt);
  readInt(o, "duration", p, &vlox::AudioParams::setDuration);
  readInt(o, "frameSize", p, &vlox::AudioParams::setFrameSize);
  return p;
}

vlox::VideoParams readVideoParams(const Napi::Object& o) {
  vlox::VideoParams p;
  readInt<vlox::BaseMediaParams>(o, "contentType", p, &vlox::BaseMediaParams::setContentType);
  readInt<vlox::BaseMediaParams>(o, "codec", p, &vlox::BaseMediaParams::setCodec);
  readInt(o, "resolution", p, &vlox::VideoParams::setResolution);
  readInt<vlox::BaseMediaParams>(o, "dataOpt", p, &vlox::BaseMediaParams::setDataOpt);
  readInt(o, "fps", p, &vlox::VideoParams::setFps);
  return p;
}

// If a property getter throws, the exception leaves before the return, so no half-filled record
// reaches the caller.
vlox::DeskshareParams readDsParams(const Napi::Object& o) {
  vlox::DeskshareParams p;
  readInt<vlox::BaseMediaParams>(o, "contentType", p, &vlox::BaseMediaParams::setContentType);
  readInt<vlox::BaseMediaParams>(o, "codec", p, &vlox::BaseMediaParams::setCodec);
  readInt(o, "resolution", p, &vlox::DeskshareParams::setResolution);
  readInt(o, "fps", p, &vlox::DeskshareParams::setFps);
  return p;
}

}  // namespace vlox_node
