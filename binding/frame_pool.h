// Buffers a script has given back for the media of one kind of one client.
// A later payload of the same size is copied into one of them instead of into
// new memory, so that a steady stream of frames faults no fresh pages in. A
// Buffer is taken in only when it is the whole of its ArrayBuffer and still
// attached, and only once: the script promises, by giving it back, that it no
// longer reads it. Once means once over all the pools of the environment: a
// Buffer held by one pool is refused by every other, so no two payloads are
// ever copied into one Buffer. A Buffer transferred after it was given back is
// found detached and is not used again.
//
// Two roads fill them. A large Buffer (kMinBytes and more) that the module
// itself delivered is taken out of the script's hands at its give-back: the
// pool holds its memory (backing_store.h) and detaches its ArrayBuffer, as a
// transfer would, so that nothing the script holds, keeps or sends to a worker
// reaches that memory any more. A payload of its size is then copied there on
// the library's thread, through the core's media memory (vlox/media_memory.h),
// and handed over in a new plain Buffer over that memory. Every other payload
// is copied on the script thread into a Buffer given back, at delivery
// (fill()), the same Buffer again. Buffers of other makers
// (a script's own, another module's) take only that road: their memory may
// have an owner of its own.
//
// Threads: give(), fill(), setCapacity(), close(), sweep() and handOver() on
// the script thread alone, the only one that touches references; take(),
// claim() and giveBack() on any thread, under the pool's mutex, and never
// allocating.
#pragma once

#include <napi.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "vlox/media_memory.h"

namespace vlox_node {

class CallbackChannel;

// The memory of every Buffer that some pool of one environment holds now.
using PooledMemory = std::unordered_set<const void*>;

class FramePool {
 public:
  static constexpr size_t kMinBytes = 128 * 1024;

  // One Buffer given back: its memory, and either that memory held, when
  // the library's thread may fill it (backing_store.h), or a reference to the
  // Buffer, which the script thread fills.
  struct Entry {
    napi_ref ref = nullptr;
    unsigned char* data = nullptr;
    size_t size = 0;
    std::shared_ptr<void> pin;
  };

  // `pooled`: the environment's, shared by all its pools.
  FramePool(size_t capacity, std::shared_ptr<PooledMemory> pooled)
      : capacity_(capacity), pooled_(std::move(pooled)) {}
  // For tests and the benchmark: payloads filled on the library's thread, on
  // the script thread, and those of the first that came in a copy, as no
  // Buffer over the memory held could be made.
  struct Figures {
    uint64_t filled = 0;
    uint64_t copied = 0;
    uint64_t moved = 0;
  };
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;
  // References still held (the environment is gone, or entries came back
  // after close() with no sweep() since) are the environment's to free; the
  // memory held goes with the pool, on whatever thread.
  ~FramePool() = default;

  // Takes `value` in. Answers false, keeping nothing, when it is not a whole,
  // attached, non-empty Buffer over an ArrayBuffer, when a pool of the
  // environment holds its memory already, or when the pool is full or closed.
  bool give(napi_env env, napi_value value);
  // A pooled Buffer of exactly `size` bytes with `data` copied into it, or
  // null when the pool has none.
  napi_value fill(napi_env env, const void* data, size_t size);
  // The Buffers held: given back and not yet delivered again.
  size_t size();
  void setCapacity(napi_env env, size_t capacity);
  // Lets every Buffer go; the pool takes none any more. With `settle` it
  // first waits, for at most one copy's time, for the Buffers out with the
  // library's threads.
  void close(napi_env env, bool settle = false);
  // Lets go the Buffers that came back to a closed pool.
  void sweep(napi_env env);
  // With false, Buffers given back from now on are filled on the script
  // thread only (the benchmark's road before the library's thread filled them).
  void fillAhead(bool ahead) { ahead_ = ahead; }
  Figures figures();

  // Library's thread: the memory of a Buffer of exactly `size` bytes that it
  // may fill, taken out of those given back, or null.
  unsigned char* take(size_t size) noexcept;
  // The entry of memory that take() answered, for its delivery.
  Entry claim(unsigned char* block) noexcept;
  // Memory that take() answered, or an entry that claim() answered, not
  // delivered: given back as it was.
  void giveBack(unsigned char* block) noexcept;
  void giveBack(Entry entry) noexcept;
  // Script thread: a new Buffer over the memory of an entry that claim()
  // answered, now holding its payload; a copy of its bytes when none can be
  // made. The entry leaves the pool. With `whole` true, the new Buffer's
  // ArrayBuffer alone (backing_store.h, wholeOver()), for a script that makes
  // the Buffer; `whole` is left true only then.
  napi_value handOver(napi_env env, Entry& entry, bool& whole);

 private:
  // Script thread: the entry leaves the pool for good.
  void letGo(napi_env env, Entry& entry);
  // With mutex_ held: takes out the entries beyond the first `keep`.
  void takeOutBeyond(size_t keep, std::vector<Entry>& out);

  std::mutex mutex_;
  std::condition_variable returned_;  // told when taken_ empties
  std::vector<Entry> entries_;        // given back, ready
  std::vector<Entry> taken_;          // out with the library's threads
  size_t capacity_;
  // Entries neither let go nor handed over: ready, taken, or in a queued
  // item. Room for all of them is made on the script thread (give()).
  size_t alive_ = 0;
  bool closed_ = false;
  // Entries came back to the pool after it closed.
  std::atomic<bool> stale_{false};
  uint64_t filled_ = 0;                   // under mutex_
  uint64_t copied_ = 0, moved_ = 0;       // script thread only
  bool ahead_ = true;                     // script thread only
  std::shared_ptr<PooledMemory> pooled_;  // script thread only
};

// A Buffer of the pool in a queued item, filled on the library's thread: the
// item owns its entry, and one never delivered goes back to the pool,
// whatever the thread.
class PoolBuffer {
 public:
  PoolBuffer() = default;
  PoolBuffer(std::shared_ptr<FramePool> pool, FramePool::Entry entry)
      : pool_(std::move(pool)), entry_(std::move(entry)) {}
  PoolBuffer(PoolBuffer&& other) noexcept
      : pool_(std::move(other.pool_)), entry_(std::move(other.entry_)) {
    other.entry_ = {};
  }
  PoolBuffer& operator=(PoolBuffer&&) = delete;
  PoolBuffer(const PoolBuffer&) = delete;
  ~PoolBuffer() {
    if (entry_.data != nullptr && pool_) pool_->giveBack(std::move(entry_));
  }
  explicit operator bool() const { return entry_.data != nullptr; }
  size_t size() const { return entry_.size; }
  // Script thread: the Buffer, handed over for good; null when none can be
  // had. With `whole` true it may be its ArrayBuffer alone (FramePool::handOver()).
  napi_value take(napi_env env, bool& whole) { return pool_->handOver(env, entry_, whole); }

 private:
  std::shared_ptr<FramePool> pool_;
  FramePool::Entry entry_;
};

// The core's media memory for one channel of a kind with a pool: blocks of
// the Buffers given back, and a delivery that posts the filled Buffer to the
// channel.
class PoolMemory final : public vlox::MediaMemory {
 public:
  PoolMemory(std::shared_ptr<FramePool> pool, CallbackChannel* channel)
      : pool_(std::move(pool)), channel_(channel) {}
  size_t smallest() const noexcept override { return FramePool::kMinBytes; }
  unsigned char* reserve(size_t size) noexcept override { return pool_->take(size); }
  void deliver(unsigned char* block, size_t size, unsigned long timestamp,
               const vlox::Metadata& meta) noexcept override;
  void unreserve(unsigned char* block) noexcept override { pool_->giveBack(block); }

 private:
  std::shared_ptr<FramePool> pool_;
  CallbackChannel* channel_;  // registered with the core as long as this memory
};

// Script thread: remembers the memory of `buffer`, a Buffer the module made
// for a payload (with `whole`, the ArrayBuffer the script makes it over), as
// the module's (backing_store.h), so that a pool it is given back to may fill
// it on the library's thread. Its memory, not its object: a Buffer made over
// the same memory later is the module's too.
void markModuleMemory(napi_env env, napi_value buffer, bool whole = false);

// The internal object's framePool (internal_object.h):
//   (client, kind, capacity) => { give(buffer), size() }
// kind 'audio' | 'video' | 'deskshare' | 'transcript', capacity a positive
// integer: the most Buffers kept. From then on the client's payloads of that
// kind are copied into Buffers given back with give() when one of their size
// is there. give() answers whether the Buffer was taken in; size() the
// Buffers kept now. A second call for the same kind changes the capacity of
// the same pool.
Napi::Function framePoolFunction(Napi::Env env);

}  // namespace vlox_node
