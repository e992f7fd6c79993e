// One copy for the large payloads (kMinBytes and more) of one media kind of
// one client: the library's thread copies a payload, through the core's media
// memory (vlox/media_memory.h), straight into memory that becomes the
// script's Buffer, with no vector between and no copy on the script thread.
// What the script receives is what it gets otherwise: a Buffer of its own,
// the whole of its memory, transferable.
//
// Under the Node whose V8 headers built the module that memory is a block of
// the process's pool of large blocks (vlox/large_block_pool.h), which the
// script thread makes a Buffer's own (adoptMemory(), backing_store.h): warm
// memory, written and mapped before, that V8 frees through its young
// collections as it frees its own. Elsewhere (a build without V8's headers,
// or another Node) it is a Buffer made ahead: the script thread makes plain
// Buffers (napi_create_buffer) that no script has seen, so nothing can
// transfer or detach them, and the library's thread copies a payload into
// one of them.
//
// What is held ahead is bounded: only a size that came twice in a row (one
// size per kind; a new one replaces it), and at most a few Buffers of it
// (more only while the library's thread finds none ready, and never more than
// kMaxBytes ahead: one for a size above half of it, none above it). A payload
// that finds none takes the plain way: a vector, and a copy on the script
// thread.
//
// Threads: take(), claim() and giveBack() run on any thread, under the stock's
// mutex; refill() and close() on the script thread alone, which is the only
// one that touches the Buffers' references.
#pragma once

#include <napi.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "vlox/large_block_pool.h"
#include "vlox/media_memory.h"

namespace vlox_node {

class CallbackChannel;

class FrameStock {
 public:
  static constexpr size_t kMinBytes = 128 * 1024;
  static constexpr size_t kMaxBytes = 8 * 1024 * 1024;
  static constexpr size_t kStartDepth = 2;
  static constexpr size_t kMaxDepth = 8;

  // One Buffer made ahead: a reference to it, and its memory.
  struct Entry {
    napi_ref ref = nullptr;
    unsigned char* data = nullptr;
    size_t size = 0;
  };

  FrameStock() = default;
  FrameStock(const FrameStock&) = delete;
  FrameStock& operator=(const FrameStock&) = delete;
  // References still held (the environment is gone) are the environment's to free.
  ~FrameStock() = default;

  // The memory of a Buffer of exactly `size` bytes, taken out of the ready
  // ones, or null.
  unsigned char* take(size_t size) noexcept;
  // The entry of memory that take() answered, for its delivery.
  Entry claim(unsigned char* block) noexcept;
  // Memory that take() answered, or an entry that claim() answered, not
  // delivered: no script has seen it, so it is ready again. False: `block`
  // is none of the stock's.
  bool giveBack(unsigned char* block) noexcept;
  void giveBack(Entry entry) noexcept;
  // An entry that claim() answered was handed to the script.
  void delivered() noexcept;

  // Script thread: after a delivery of the kind, brings the ready Buffers to
  // what the last payloads ask for.
  void refill(napi_env env) noexcept;
  // Script thread: lets every ready Buffer go, and makes none from now on.
  // With `settle` (the kind's callback is gone, so every Buffer out with the
  // library's threads comes straight back) it first waits for those, for at
  // most one copy's time. Entries in queued items, or back later than that,
  // are let go by the next close().
  void close(napi_env env, bool settle = false) noexcept;
  bool closed();
  // For tests and the benchmark: the Buffers ready now and their size, the
  // large payloads so far that found one ready (filled) or none (missed), and
  // those delivered in adopted memory (adopted: every large one where V8 can
  // adopt memory, since none is made ahead there).
  struct Figures {
    size_t ready = 0;
    size_t size = 0;
    uint64_t filled = 0;
    uint64_t missed = 0;
    uint64_t adopted = 0;
  };
  Figures figures();
  // A large payload went out in adopted memory.
  void adopted() noexcept { adopted_.fetch_add(1, std::memory_order_relaxed); }

 private:
  void refillOrThrow(napi_env env);
  // With mutex_ held: lets go the ready Buffers not of size_, and those
  // beyond the first `keep`.
  void letGoReady(napi_env env, size_t keep);
  // With mutex_ held: `entry`, which no script has seen, is ready again.
  void readyAgain(const Entry& entry);

  std::mutex mutex_;
  // Told once a closed stock has no entry out with the library's threads.
  std::condition_variable returned_;
  std::vector<Entry> ready_;
  std::vector<Entry> taken_;
  bool closed_ = false;
  // Entries made and neither let go nor delivered: ready, taken, or queued.
  size_t alive_ = 0;
  // The size held ahead (0: none) and how many of it.
  size_t size_ = 0;
  size_t depth_ = kStartDepth;
  // The latest large payload's size, how many came of it in a row, and the
  // payloads of size_ that found none ready since the last refill.
  size_t last_size_ = 0;
  uint64_t run_ = 0;
  uint64_t misses_ = 0;
  uint64_t filled_ = 0;
  uint64_t missed_ = 0;
  // Script thread: refills in a row without a miss.
  uint64_t quiet_ = 0;
  // Whether take() was ever asked for a large payload: until then refill()
  // has nothing to do and takes no lock.
  std::atomic<bool> asked_{false};
  std::atomic<uint64_t> adopted_{0};
};

// A Buffer of the stock in a queued item, or a large block that missed
// it: the item owns either, and one that is never delivered goes back to the
// stock, or to the pool, whatever the thread.
class StockBuffer {
 public:
  StockBuffer() = default;
  StockBuffer(std::shared_ptr<FrameStock> stock, FrameStock::Entry entry)
      : stock_(std::move(stock)), entry_(entry) {}
  // `memory` (a block of LargeBlockPool::shared(), `size` bytes) is the
  // item's from now on.
  StockBuffer(unsigned char* memory, size_t size) {
    entry_.data = memory;
    entry_.size = size;
  }
  StockBuffer(StockBuffer&& other) noexcept
      : stock_(std::move(other.stock_)), entry_(other.entry_) {
    other.entry_ = {};
  }
  StockBuffer& operator=(StockBuffer&&) = delete;
  StockBuffer(const StockBuffer&) = delete;
  ~StockBuffer() {
    if (entry_.ref != nullptr && stock_) stock_->giveBack(entry_);
    if (entry_.ref == nullptr) vlox::LargeBlockPool::shared().giveBack(entry_.data);
  }
  explicit operator bool() const { return entry_.data != nullptr; }
  size_t size() const { return entry_.size; }
  // Script thread: the Buffer, handed over for good; null when it cannot be
  // had. With `whole` true, adopted memory comes as its ArrayBuffer alone
  // (backing_store.h, adoptedWhole()), for a script that makes the Buffer;
  // `whole` is left true only then.
  napi_value take(napi_env env, bool& whole);

 private:
  std::shared_ptr<FrameStock> stock_;
  FrameStock::Entry entry_;
};

// The core's media memory for one channel: large blocks, or Buffers of the
// kind's stock, and a delivery that posts the filled memory to the channel.
class StockMemory final : public vlox::MediaMemory {
 public:
  // With `adopt` (V8 can adopt memory), every payload gets a block of the
  // pool of large blocks, which its delivery adopts (backing_store.h), and
  // the stock makes no Buffers ahead; without, a Buffer made ahead or none.
  StockMemory(std::shared_ptr<FrameStock> stock, CallbackChannel* channel, bool adopt)
      : stock_(std::move(stock)), channel_(channel), adopt_(adopt) {}
  size_t smallest() const noexcept override { return FrameStock::kMinBytes; }
  // A large block (with `adopt`), a Buffer made ahead, or null.
  unsigned char* reserve(size_t size) noexcept override;
  void deliver(unsigned char* block, size_t size, unsigned long timestamp,
               const vlox::Metadata& meta) noexcept override;
  void unreserve(unsigned char* block) noexcept override {
    if (adopt_ || !stock_->giveBack(block)) vlox::LargeBlockPool::shared().giveBack(block);
  }

 private:
  std::shared_ptr<FrameStock> stock_;
  CallbackChannel* channel_;  // registered with the core as long as this memory
  const bool adopt_;
};

// The internal object's frameStock (internal_object.h):
//   (client, kind, use?) => { ready, size, filled, missed, adopted }
// the figures of the kind's stock, all 0 when it has none. With use false the
// kind takes the one-copy road no more, as when it has a pool (for the
// benchmark's comparison).
Napi::Function frameStockFunction(Napi::Env env);

}  // namespace vlox_node
