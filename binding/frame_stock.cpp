// Raw Node-API here: the stock's Buffers are plain references that outlive any
// handle scope, and are made and handed over one call each.
#include "frame_stock.h"

#include <algorithm>
#include <chrono>

#include "backing_store.h"
#include "callback_channel.h"
#include "node_client.h"
#include "vlox/large_block_pool.h"

namespace vlox_node {

namespace {

// Refills in a row without a miss before one Buffer fewer is held ahead.
constexpr uint64_t kQuietRefills = 256;
// How long close() waits at most for the Buffers out with the library's
// threads: one copy of a payload.
constexpr std::chrono::milliseconds kSettle{50};

}  // namespace

unsigned char* FrameStock::take(size_t size) noexcept {
  if (size < kMinBytes) return nullptr;
  if (!asked_.load(std::memory_order_relaxed)) asked_.store(true, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mutex_);
  if (size == last_size_) {
    ++run_;
  } else {
    last_size_ = size;
    run_ = 1;
  }
  if (closed_) return nullptr;
  for (size_t i = ready_.size(); i-- > 0;) {
    if (ready_[i].size != size) continue;
    // Room for every live entry was made with it: these never allocate.
    if (taken_.size() == taken_.capacity()) return nullptr;
    taken_.push_back(ready_[i]);
    ready_.erase(ready_.begin() + static_cast<std::ptrdiff_t>(i));
    ++filled_;
    return taken_.back().data;
  }
  ++missed_;
  if (size == size_) ++misses_;
  return nullptr;
}

FrameStock::Entry FrameStock::claim(unsigned char* block) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < taken_.size(); ++i) {
    if (taken_[i].data != block) continue;
    const Entry entry = taken_[i];
    taken_.erase(taken_.begin() + static_cast<std::ptrdiff_t>(i));
    if (closed_ && taken_.empty()) returned_.notify_all();
    return entry;
  }
  return Entry{};
}

bool FrameStock::giveBack(unsigned char* block) noexcept {
  // Out of taken_ and ready again in one step: close() waits for taken_.
  std::lock_guard<std::mutex> lock(mutex_);
  bool found = false;
  for (size_t i = 0; i < taken_.size(); ++i) {
    if (taken_[i].data != block) continue;
    readyAgain(taken_[i]);
    taken_.erase(taken_.begin() + static_cast<std::ptrdiff_t>(i));
    found = true;
    break;
  }
  if (closed_ && taken_.empty()) returned_.notify_all();
  return found;
}

void FrameStock::giveBack(Entry entry) noexcept {
  if (entry.ref == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  readyAgain(entry);
}

void FrameStock::readyAgain(const Entry& entry) {
  // Room for every live entry was made with it (refill).
  if (ready_.size() < ready_.capacity()) ready_.push_back(entry);
}

void FrameStock::delivered() noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  --alive_;
}

FrameStock::Figures FrameStock::figures() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Figures{ready_.size(), size_, filled_, missed_, adopted_.load(std::memory_order_relaxed)};
}

void FrameStock::letGoReady(napi_env env, size_t keep) {
  for (size_t i = ready_.size(); i-- > 0;) {
    if (ready_[i].size == size_ && ready_.size() <= keep) continue;
    napi_delete_reference(env, ready_[i].ref);
    ready_.erase(ready_.begin() + static_cast<std::ptrdiff_t>(i));
    --alive_;
  }
}

void FrameStock::refill(napi_env env) noexcept {
  if (!asked_.load(std::memory_order_relaxed)) return;
  try {
    refillOrThrow(env);
  } catch (...) {
    // No memory for the bookkeeping: the payloads take the plain way.
  }
}

void FrameStock::refillOrThrow(napi_env env) {
  size_t need = 0;
  size_t size = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    if (run_ >= 2 && last_size_ != size_) {
      // A size of which not even one Buffer fits within kMaxBytes is held
      // ahead by none: its payloads take the plain way.
      size_ = last_size_ <= kMaxBytes ? last_size_ : 0;
      depth_ = size_ == 0 ? 0 : std::min(kStartDepth, kMaxBytes / size_);
      misses_ = 0;
      quiet_ = 0;
    }
    if (size_ == 0) {
      letGoReady(env, 0);
      return;
    }
    const size_t limit = std::min(kMaxDepth, kMaxBytes / size_);
    if (misses_ > 0) {
      depth_ = std::min(depth_ + 1, limit);
      quiet_ = 0;
    } else if (++quiet_ >= kQuietRefills) {
      quiet_ = 0;
      if (depth_ > std::min(kStartDepth, limit)) --depth_;
    }
    misses_ = 0;
    // Buffers of another size, or beyond the depth, go.
    letGoReady(env, depth_);
    need = depth_ - ready_.size();
    size = size_;
    // Room for every entry that can come back, made here on the script
    // thread, so that the library's thread never allocates: those ready, out
    // with it, queued, and the new ones.
    ready_.reserve(alive_ + need);
    taken_.reserve(alive_ + need);
  }
  // Each Buffer is ready as soon as it is made: making one may run a
  // collection, and the library's thread takes what is there meanwhile.
  for (size_t i = 0; i < need; ++i) {
    Entry entry;
    entry.size = size;
    void* data = nullptr;
    napi_value value = nullptr;
    if (napi_create_buffer(env, size, &data, &value) != napi_ok ||
        napi_create_reference(env, value, 1, &entry.ref) != napi_ok)
      return;
    entry.data = static_cast<unsigned char*>(data);
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || size != size_ || ready_.size() == ready_.capacity()) {
      napi_delete_reference(env, entry.ref);
      return;
    }
    ready_.push_back(entry);
    ++alive_;
  }
}

bool FrameStock::closed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

void FrameStock::close(napi_env env, bool settle) noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  closed_ = true;
  if (settle) returned_.wait_for(lock, kSettle, [this] { return taken_.empty(); });
  letGoReady(env, 0);
}

napi_value StockBuffer::take(napi_env env, bool& whole) {
  if (entry_.ref == nullptr) {
    // Memory that missed the stock: the Buffer's own from now on.
    napi_value value =
        whole ? adoptedWhole(entry_.data, entry_.size) : adoptMemory(entry_.data, entry_.size);
    entry_ = {};
    return value;
  }
  whole = false;
  napi_value value = nullptr;
  if (napi_get_reference_value(env, entry_.ref, &value) != napi_ok) value = nullptr;
  napi_delete_reference(env, entry_.ref);
  entry_ = {};
  stock_->delivered();
  return value;
}

unsigned char* StockMemory::reserve(size_t size) noexcept {
  if (size < FrameStock::kMinBytes) return nullptr;
  // Where V8 can adopt memory, a block of the large pool, which the script
  // thread makes a Buffer's own; elsewhere a Buffer made ahead. Either is
  // the payload's one copy. A closed stock (release(), teardown, a frame
  // pool) takes nothing more.
  if (!adopt_) return stock_->take(size);
  if (stock_->closed()) return nullptr;
  return static_cast<unsigned char*>(vlox::LargeBlockPool::shared().take(size));
}

void StockMemory::deliver(unsigned char* block, size_t size, unsigned long timestamp,
                          const vlox::Metadata& meta) noexcept {
  const FrameStock::Entry entry = adopt_ ? FrameStock::Entry{} : stock_->claim(block);
  StockBuffer buffer = entry.ref != nullptr ? StockBuffer(stock_, entry) : StockBuffer(block, size);
  if (!buffer) return;
  if (entry.ref == nullptr) stock_->adopted();
  channel_->makeAndPost([&] { return new MediaItem(std::move(buffer), timestamp, meta); });
}

namespace {

Napi::Value stockFigures(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  NodeClient* client = info.Length() > 0 ? NodeClient::fromValue(env, info[0]) : nullptr;
  if (client == nullptr) throw Napi::TypeError::New(env, "a Client expected");
  const size_t kind = NodeClient::mediaKind(env, info[1]);
  if (info.Length() > 2 && info[2].IsBoolean() && !info[2].As<Napi::Boolean>().Value())
    client->stopStock(env, kind);
  const std::shared_ptr<FrameStock> stock = client->stockOf(kind);
  const FrameStock::Figures f = stock ? stock->figures() : FrameStock::Figures{};
  Napi::Object out = Napi::Object::New(env);
  out.Set("ready", Napi::Number::New(env, static_cast<double>(f.ready)));
  out.Set("size", Napi::Number::New(env, static_cast<double>(f.size)));
  out.Set("filled", Napi::Number::New(env, static_cast<double>(f.filled)));
  out.Set("missed", Napi::Number::New(env, static_cast<double>(f.missed)));
  out.Set("adopted", Napi::Number::New(env, static_cast<double>(f.adopted)));
  return out;
}

}  // namespace

Napi::Function frameStockFunction(Napi::Env env) {
  return Napi::Function::New(env, stockFigures, "frameStock");
}

}  // namespace vlox_node
