// Memory for the Buffers of small payloads, reused instead of asked of the C
// library's allocator for every Buffer. The script's engine frees a Buffer's
// memory wherever the last holder of it lets go: mostly on a helper thread of
// its own that sweeps what a collection found dead. Memory that one thread
// takes from malloc and another frees costs the taking thread far more than
// the copy into it, in a flood of small Buffers: each one comes back to the
// allocator's arena under its lock, and is taken again the slow way. Here a
// block given back goes to a list of its size class, under a short lock, and
// the next Buffer of that class takes it.
//
// A class holds sizes of one multiple of 64 B: the engine counts a Buffer at
// its length, not at its block, and a script that keeps many Buffers (audio
// frames of 640 B or 1,280 B) keeps their blocks, so a block is never much
// larger than its Buffer, as malloc's are not.
//
// One pool for the process, never destroyed: a Buffer may be freed after its
// environment is gone (moved to a worker, or at exit). It keeps up to
// kKeepBytes of free blocks per class, and kKeepAllBytes in all; blocks given
// back beyond that go back to the C library. Free of Node-API, so that it is
// tested on its own under ThreadSanitizer.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>

#include "vlox/bounded_queue.h"

namespace vlox {

class BlockPool {
 public:
  static constexpr size_t kSmallest = 64;  // and the step between classes
  static constexpr size_t kLargest = 2048;
  static constexpr size_t kClasses = kLargest / kSmallest;  // 64, 128, 192, ..., 2048
  static constexpr size_t kKeepBytes = 1024 * 1024;
  static constexpr size_t kKeepAllBytes = 6 * 1024 * 1024;

  // The process's pool, made at its first use.
  static BlockPool& shared() {
    static BlockPool* pool = new BlockPool();
    return *pool;
  }

  BlockPool() = default;
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;
  // Only a pool of a test is ever destroyed, with every block back.
  ~BlockPool() {
    for (Class& c : classes_)
      while (Free* block = c.head) {
        c.head = block->next;
        std::free(block);
      }
  }

  // Any thread: a block of at least `size` bytes (1 to kLargest), or null.
  void* take(size_t size) noexcept {
    if (size == 0 || size > kLargest) return nullptr;
    const size_t cls = classOf(size);
    Class& c = classes_[cls];
    {
      std::lock_guard<ShortLock> lock(c.lock);
      if (Free* block = c.head) {
        c.head = block->next;
        --c.count;
        kept_bytes_.fetch_sub(bytesOf(cls), std::memory_order_relaxed);
        return block;
      }
    }
    return std::malloc(bytesOf(cls));
  }

  // Any thread: `block`, which take(size) gave, is free again.
  void giveBack(void* block, size_t size) noexcept {
    if (block == nullptr) return;
    if (size == 0 || size > kLargest) {
      std::free(block);
      return;
    }
    const size_t cls = classOf(size);
    const size_t bytes = bytesOf(cls);
    Class& c = classes_[cls];
    {
      std::lock_guard<ShortLock> lock(c.lock);
      if ((c.count + 1) * bytes <= kKeepBytes) {
        if (kept_bytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes <= kKeepAllBytes) {
          auto* free = static_cast<Free*>(block);
          free->next = c.head;
          c.head = free;
          ++c.count;
          return;
        }
        kept_bytes_.fetch_sub(bytes, std::memory_order_relaxed);
      }
    }
    std::free(block);
  }

  // For tests: the free blocks the class of `size` keeps.
  size_t freeBlocks(size_t size) const {
    const Class& c = classes_[classOf(size)];
    std::lock_guard<ShortLock> lock(c.lock);
    return c.count;
  }

 private:
  struct Free {
    Free* next;
  };
  struct alignas(64) Class {
    mutable ShortLock lock;
    Free* head = nullptr;
    size_t count = 0;
  };
  // `size`: 1 to kLargest.
  static size_t classOf(size_t size) { return (size - 1) / kSmallest; }
  static size_t bytesOf(size_t cls) { return (cls + 1) * kSmallest; }

  std::array<Class, kClasses> classes_;
  // The bytes of the free blocks of all classes.
  alignas(64) std::atomic<size_t> kept_bytes_{0};
};

}  // namespace vlox
