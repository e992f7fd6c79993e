// Raw Node-API here: the pool's Buffers are plain references that outlive any
// handle scope, and a payload is copied straight into a Buffer's memory.
#include "frame_pool.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "backing_store.h"
#include "callback_channel.h"
#include "node_client.h"

namespace vlox_node {

namespace {

// How long close() waits at most for the Buffers out with the library's
// threads: one copy of a payload.
constexpr std::chrono::milliseconds kSettle{50};

// The Buffer `value` is: its memory, length and ArrayBuffer, when it is the
// whole of an attached, non-empty ArrayBuffer (not a view into a larger one,
// and not shared memory).
bool wholeBuffer(napi_env env, napi_value value, void** data, size_t* size,
                 napi_value* whole_buffer = nullptr) {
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
  if (whole_buffer != nullptr) *whole_buffer = arraybuffer;
  return true;
}

// Whether the Node running lets the pool hold a Buffer's memory at all.
bool pinnableHere(napi_env env) { return Napi::Env(env).GetInstanceData<ModuleData>()->pinnable; }

}  // namespace

void markModuleMemory(napi_env env, napi_value buffer, bool whole) {
  if (!pinnableHere(env)) return;
  napi_value arraybuffer = whole ? buffer : nullptr;
  void* data = nullptr;
  size_t length = 0;
  if (whole ? napi_get_arraybuffer_info(env, arraybuffer, &data, &length) == napi_ok
            : napi_get_typedarray_info(env, buffer, nullptr, &length, &data, &arraybuffer,
                                       nullptr) == napi_ok)
    rememberModuleMemory(arraybuffer, data, length);
}

bool FramePool::give(napi_env env, napi_value value) {
  sweep(env);
  void* data = nullptr;
  size_t size = 0;
  napi_value arraybuffer = nullptr;
  if (!wholeBuffer(env, value, &data, &size, &arraybuffer)) return false;
  if (pooled_->count(data) != 0) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || entries_.size() + taken_.size() >= capacity_) return false;
  }
  Entry entry{nullptr, static_cast<unsigned char*>(data), size, nullptr};
  // Only memory of the module's own making, only for the payloads the
  // library's thread fills, and only under the Node the module was built for.
  if (ahead_ && size >= kMinBytes && pinnableHere(env)) {
    entry.pin = pinMemory(arraybuffer, data, size);
    if (!moduleMade(entry.pin)) entry.pin.reset();
  }
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    // Room for every live entry, made here, so that the library's thread
    // never allocates.
    entries_.reserve(alive_ + 1);
    taken_.reserve(alive_ + 1);
    pooled_->insert(data);
  } catch (...) {
    return false;
  }
  // Memory the library's thread may fill leaves the script here, as a
  // transfer's does: its ArrayBuffer is detached, so that no payload is ever
  // written where the script, or a worker it posts the Buffer to, still
  // reads. The payload comes in a new Buffer over that memory (handOver()),
  // so the pool keeps no reference to this one. A Buffer the script thread
  // fills is kept by reference, and given again.
  if (entry.pin && napi_detach_arraybuffer(env, arraybuffer) != napi_ok) entry.pin.reset();
  if (!entry.pin && napi_create_reference(env, value, 1, &entry.ref) != napi_ok) {
    pooled_->erase(data);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));  // into the room made above
  ++alive_;
  return true;
}

napi_value FramePool::fill(napi_env env, const void* data, size_t size) {
  sweep(env);
  for (;;) {
    Entry entry;
    {
      // The most recently given back first: its memory is the likeliest in cache.
      std::lock_guard<std::mutex> lock(mutex_);
      size_t i = entries_.size();
      while (i > 0 && entries_[i - 1].size != size) --i;
      if (i == 0) return nullptr;
      entry = std::move(entries_[i - 1]);
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i - 1));
    }
    napi_value value = nullptr;
    if (entry.pin) {
      // Detached at its give-back: the payload comes in a new Buffer over
      // its memory.
      value = bufferOver(env, entry.pin, size);
      if (value != nullptr) {
        std::memcpy(entry.data, data, size);
        ++copied_;
      }
      letGo(env, entry);
      if (value == nullptr) continue;
      return value;
    }
    void* now = nullptr;
    size_t now_size = 0;
    const bool found = napi_get_reference_value(env, entry.ref, &value) == napi_ok &&
                       value != nullptr && wholeBuffer(env, value, &now, &now_size) &&
                       now == entry.data && now_size == size;
    letGo(env, entry);
    // Transferred since it was given back: let it go, and look further.
    if (!found) continue;
    std::memcpy(now, data, size);
    ++copied_;
    return value;
  }
}

size_t FramePool::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_ ? 0 : entries_.size() + taken_.size();
}

void FramePool::setCapacity(napi_env env, size_t capacity) {
  std::vector<Entry> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    capacity_ = capacity;
    const size_t out_there = taken_.size();
    takeOutBeyond(capacity > out_there ? capacity - out_there : 0, out);
  }
  for (Entry& entry : out) letGo(env, entry);
}

void FramePool::close(napi_env env, bool settle) {
  std::vector<Entry> out;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    if (settle) returned_.wait_for(lock, kSettle, [this] { return taken_.empty(); });
    takeOutBeyond(0, out);
    stale_.store(false, std::memory_order_relaxed);
  }
  for (Entry& entry : out) letGo(env, entry);
}

void FramePool::sweep(napi_env env) {
  if (!stale_.load(std::memory_order_relaxed)) return;
  close(env);
}

FramePool::Figures FramePool::figures() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Figures{filled_, copied_, moved_};
}

void FramePool::takeOutBeyond(size_t keep, std::vector<Entry>& out) {
  // The oldest go first.
  const size_t beyond = entries_.size() > keep ? entries_.size() - keep : 0;
  for (size_t i = 0; i < beyond; ++i) out.push_back(std::move(entries_[i]));
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(beyond));
}

void FramePool::letGo(napi_env env, Entry& entry) {
  if (entry.ref != nullptr) napi_delete_reference(env, entry.ref);
  pooled_->erase(entry.data);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --alive_;
  }
  // The memory held goes last, after the Buffer's reference.
  entry = {};
}

unsigned char* FramePool::take(size_t size) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return nullptr;
  for (size_t i = entries_.size(); i-- > 0;) {
    if (entries_[i].size != size || !entries_[i].pin) continue;
    // Room for every live entry was made with it: this never allocates.
    if (taken_.size() == taken_.capacity()) return nullptr;
    taken_.push_back(std::move(entries_[i]));
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    ++filled_;
    return taken_.back().data;
  }
  return nullptr;
}

FramePool::Entry FramePool::claim(unsigned char* block) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < taken_.size(); ++i) {
    if (taken_[i].data != block) continue;
    Entry entry = std::move(taken_[i]);
    taken_.erase(taken_.begin() + static_cast<std::ptrdiff_t>(i));
    if (closed_ && taken_.empty()) returned_.notify_all();
    return entry;
  }
  return Entry{};
}

void FramePool::giveBack(unsigned char* block) noexcept {
  // Out of taken_ and ready again in one step: close() waits for taken_.
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < taken_.size(); ++i) {
    if (taken_[i].data != block) continue;
    // Room for every live entry was made with it (give()).
    entries_.push_back(std::move(taken_[i]));
    taken_.erase(taken_.begin() + static_cast<std::ptrdiff_t>(i));
    if (closed_) stale_.store(true, std::memory_order_relaxed);
    break;
  }
  // Only a closing pool waits for taken_ (close()).
  if (closed_ && taken_.empty()) returned_.notify_all();
}

void FramePool::giveBack(Entry entry) noexcept {
  if (entry.data == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.push_back(std::move(entry));
  if (closed_) stale_.store(true, std::memory_order_relaxed);
}

napi_value FramePool::handOver(napi_env env, Entry& entry, bool& whole) {
  // Its Buffer was detached at its give-back: a new one over its memory.
  napi_value value = nullptr;
  if (entry.pin)
    value = whole ? wholeOver(entry.pin, entry.size) : bufferOver(env, entry.pin, entry.size);
  if (value != nullptr) {
    letGo(env, entry);
    return value;
  }
  whole = false;
  void* now = nullptr;
  size_t now_size = 0;
  const bool kept = entry.ref != nullptr &&
                    napi_get_reference_value(env, entry.ref, &value) == napi_ok &&
                    value != nullptr && wholeBuffer(env, value, &now, &now_size) &&
                    now == entry.data && now_size == entry.size;
  if (!kept) {
    ++moved_;
    // No Buffer to be had over the memory held: the payload goes in a
    // Buffer of its own, the plain way.
    void* ignored = nullptr;
    value = nullptr;
    if (napi_create_buffer_copy(env, entry.size, entry.data, &ignored, &value) != napi_ok)
      value = nullptr;
    else
      markModuleMemory(env, value);
  }
  letGo(env, entry);
  return value;
}

void PoolMemory::deliver(unsigned char* block, size_t, unsigned long timestamp,
                         const vlox::Metadata& meta) noexcept {
  PoolBuffer buffer(pool_, pool_->claim(block));
  if (!buffer) return;
  channel_->makeAndPost([&] { return new MediaItem(std::move(buffer), timestamp, meta); });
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
  if (info.Length() > 3 && info[3].IsBoolean())
    pool->fillAhead(info[3].As<Napi::Boolean>().Value());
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
  out.Set("figures",
          Napi::Function::New(
              env,
              [pool](const Napi::CallbackInfo& i) {
                const FramePool::Figures f = pool->figures();
                Napi::Object o = Napi::Object::New(i.Env());
                o.Set("filled", Napi::Number::New(i.Env(), static_cast<double>(f.filled)));
                o.Set("copied", Napi::Number::New(i.Env(), static_cast<double>(f.copied)));
                o.Set("moved", Napi::Number::New(i.Env(), static_cast<double>(f.moved)));
                return o;
              },
              "figures"));
  return out;
}

}  // namespace

Napi::Function framePoolFunction(Napi::Env env) {
  return Napi::Function::New(env, setFramePool, "framePool");
}

}  // namespace vlox_node
