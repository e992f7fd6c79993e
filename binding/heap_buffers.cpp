#include "heap_buffers.h"

namespace vlox_node {

void HeapBuffers::setUp(Napi::Env env, Napi::Object helpers) {
  Napi::Value make = helpers.Get("heapBuffers");
  if (!make.IsFunction()) return;  // an older loader: Buffers made natively
  Napi::ArrayBuffer area = Napi::ArrayBuffer::New(env, kLargest);
  Napi::Value made = make.As<Napi::Function>().Call({area});
  if (!made.IsObject()) throw Napi::TypeError::New(env, "setup: heapBuffers must make an object");
  Napi::Value media = made.As<Napi::Object>().Get("media");
  Napi::Value delivery = made.As<Napi::Object>().Get("delivery");
  if (!media.IsFunction() || !delivery.IsFunction())
    throw Napi::TypeError::New(env, "setup: heapBuffers must make two functions");
  area_ = Napi::Persistent(area);
  media_ = Napi::Persistent(media.As<Napi::Function>());
  delivery_ = Napi::Persistent(delivery.As<Napi::Function>());
  // The area's memory stays where it is for as long as the reference holds it.
  staging_ = static_cast<unsigned char*>(area.Data());
}

bool HeapBuffers::keepName(const std::string& name) noexcept {
  if (named_ && name == name_) return true;
  named_ = false;
  try {
    name_ = name;
    named_ = true;
  } catch (...) {
    // Not kept: the next call passes its name again.
  }
  return false;
}

napi_value HeapBuffers::caller(napi_env env, bool facts) const {
  napi_value fn = nullptr;
  if (napi_get_reference_value(env, facts ? delivery_ : media_, &fn) != napi_ok)
    throw Napi::Error::New(Napi::Env(env));
  return fn;
}

}  // namespace vlox_node
