// Raw Node-API here: the pool's Buffers are plain references that outlive any
// handle scope, and a payload is copied straight into a Buffer's memory.
#include "frame_pool.h"

#include <cmath>
#include <cstring>
#include <string>

#include "node_client.h"

namespace vlox_node {

namespace {

// The Buffer `value` is: its memory and length, when it is the whole of an
// attached, non-empty ArrayBuffer (not a view into a larger one, and not
// shared memory).
bool wholeBuffer(napi_env env, napi_value value, void** data, size_t* size) {
  bool is = false;
  if (napi_is_buffer(env, value, &is) != napi_ok || !is) return false;
  napi_typedarray_type type;
  size_t length = 0, offset = 0;
  napi_value arraybuffer = nullptr;
  void* bytes = nullptr;
  if (napi_get_typedarray_info(env, value, &type, &length, &bytes, &arraybuffer, &offset) !=
          napi_ok ||
      type != napi_uint8_array || offset != 0 || length == 0)
    return false;
  bool plain = false, detached = true;
  void* whole = nullptr;
  size_t whole_length = 0;
  if (napi_is_arraybuffer(env, arraybuffer, &plain) != napi_ok || !plain ||
      napi_is_detached_arraybuffer(env, arraybuffer, &detached) != napi_ok || detached ||
      napi_get_arraybuffer_info(env, arraybuffer, &whole, &whole_length) != napi_ok ||
      whole_length != length || whole != bytes)
    return false;
  *data = bytes;
  *size = length;
  return true;
}

}  // namespace

bool FramePool::give(napi_env env, napi_value value) {
  void* data = nullptr;
  size_t size = 0;
  if (closed_ || entries_.size() >= capacity_ || !wholeBuffer(env, value, &data, &size))
    return false;
  if (pooled_->count(data) != 0) return false;
  napi_ref ref = nullptr;
  if (napi_create_reference(env, value, 1, &ref) != napi_ok) return false;
  try {
    entries_.reserve(entries_.size() + 1);
    pooled_->insert(data);
  } catch (...) {
    napi_delete_reference(env, ref);
    return false;
  }
  entries_.push_back(Entry{ref, data, size});
  return true;
}

napi_value FramePool::fill(napi_env env, const void* data, size_t size) {
  // The most recently given back first: its memory is the likeliest in cache.
  for (size_t i = entries_.size(); i-- > 0;) {
    if (entries_[i].size != size) continue;
    napi_value value = nullptr;
    void* now = nullptr;
    size_t now_size = 0;
    const bool found = napi_get_reference_value(env, entries_[i].ref, &value) == napi_ok &&
                       value != nullptr && wholeBuffer(env, value, &now, &now_size) &&
                       now == entries_[i].data && now_size == size;
    drop(env, i);
    // Transferred since it was given back: let it go, and look further.
    if (!found) continue;
    std::memcpy(now, data, size);
    return value;
  }
  return nullptr;
}

void FramePool::setCapacity(napi_env env, size_t capacity) {
  capacity_ = capacity;
  while (entries_.size() > capacity_) drop(env, 0);
}

void FramePool::close(napi_env env) {
  closed_ = true;
  while (!entries_.empty()) drop(env, entries_.size() - 1);
}

void FramePool::drop(napi_env env, size_t index) {
  napi_delete_reference(env, entries_[index].ref);
  pooled_->erase(entries_[index].data);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

namespace {

size_t readCapacity(Napi::Env env, Napi::Value value) {
  const double d = value.IsNumber() ? value.As<Napi::Number>().DoubleValue() : 0;
  if (!(d >= 1) || d != std::floor(d) || d > 65536)
    throw Napi::TypeError::New(env, "capacity must be an integer from 1 to 65536");
  return static_cast<size_t>(d);
}

Napi::Value setFramePool(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  NodeClient* client = info.Length() > 0 ? NodeClient::fromValue(env, info[0]) : nullptr;
  if (client == nullptr) throw Napi::TypeError::New(env, "a Client expected");
  const size_t kind = NodeClient::mediaKind(env, info[1]);
  const size_t capacity = readCapacity(env, info[2]);
  std::shared_ptr<FramePool> pool = client->poolKind(env, kind, capacity);
  Napi::Object out = Napi::Object::New(env);
  out.Set("give", Napi::Function::New(
                      env,
                      [pool](const Napi::CallbackInfo& i) {
                        return Napi::Boolean::New(i.Env(),
                                                  i.Length() > 0 && pool->give(i.Env(), i[0]));
                      },
                      "give"));
  out.Set("size", Napi::Function::New(
                      env,
                      [pool](const Napi::CallbackInfo& i) {
                        return Napi::Number::New(i.Env(), static_cast<double>(pool->size()));
                      },
                      "size"));
  return out;
}

}  // namespace

Napi::Function framePoolFunction(Napi::Env env) {
  return Napi::Function::New(env, setFramePool, "framePool");
}

}  // namespace vlox_node
