// Memory for the Buffers of large payloads (video frames), reused instead of
// asked of the C library's allocator for every frame. A frame's memory is
// taken on a library thread, which copies the payload into it, and given back
// wherever the script's engine frees the Buffer that owns it: mostly on a
// helper thread of its own that sweeps what a collection found dead, or on a
// worker's thread, or at exit. Memory fresh from malloc on every frame is
// faulted in page by page on the library's thread (338 pages for a 1280 x 720
// frame), and a burst of frees may give it back to the system, to be faulted
// in again; a block kept here stays written and mapped.
//
// Blocks are kept by exact size, up to kLargest (a larger one is taken from
// malloc and freed when it comes back): a stream's frames keep one size, so a
// few sizes (kSizes) are kept at once; a new size takes the place of the one used
// least recently, whose free blocks go back to the C library, once that one has
// not been used for kIdle: a size in steady use keeps its place against one
// that comes once (compressed frames, each of its own size) and against a
// fifth stream's, which then takes its blocks from malloc, instead of every
// size pushing out the next and none ever being reused. What is kept
// free is bounded: at most kKeepBytes of each size (and always kKeepBlocks
// blocks) and kKeepAllBytes in all; blocks given back beyond that are freed.
//
// Each block remembers its size in a header before it (kHeader bytes, so that
// the block keeps malloc's alignment), so that whoever gives it back needs
// only its address.
//
// One pool for the process, never destroyed: a Buffer may be freed after its
// environment is gone. Free of Node-API, so that it is tested on its own under
// ThreadSanitizer.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace vlox {

class LargeBlockPool {
 public:
  static constexpr size_t kSmallest = 128 * 1024;
  static constexpr size_t kLargest = 8 * 1024 * 1024;
  static constexpr size_t kSizes = 4;
  static constexpr size_t kKeepBlocks = 4;
  static constexpr size_t kKeepBytes = 40 * 1024 * 1024;
  static constexpr size_t kKeepAllBytes = 64 * 1024 * 1024;
  static constexpr size_t kHeader = 16;
  static constexpr std::chrono::milliseconds kIdle{1000};

  // The process's pool, made at its first use.
  static LargeBlockPool& shared() {
    static LargeBlockPool* pool = new LargeBlockPool();
    return *pool;
  }

  // `idle`: how long a size goes unused before a new one may take its place
  // (a test's pool may pass zero: the least recent then always goes).
  explicit LargeBlockPool(std::chrono::steady_clock::duration idle = kIdle) : idle_(idle) {}
  LargeBlockPool(const LargeBlockPool&) = delete;
  LargeBlockPool& operator=(const LargeBlockPool&) = delete;
  // Only a pool of a test is ever destroyed, with every block back.
  ~LargeBlockPool() {
    for (Size& s : sizes_) freeAll(s.head);
  }

  // Any thread: a block of exactly `size` bytes (kSmallest or more), or null
  // (a smaller size, or no memory).
  void* take(size_t size) noexcept {
    if (size < kSmallest) return nullptr;
    if (size <= kLargest) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (Size* s = find(size)) {
        s->used = ++clock_;
        s->at = now();
        if (Free* block = s->head) {
          s->head = block->next;
          --s->count;
          kept_bytes_ -= size;
          return block;
        }
      }
    }
    if (size > SIZE_MAX - kHeader) return nullptr;
    auto* raw = static_cast<unsigned char*>(std::malloc(kHeader + size));
    if (raw == nullptr) return nullptr;
    *reinterpret_cast<size_t*>(raw) = size;
    return raw + kHeader;
  }

  // The size of `block`, which take() gave.
  static size_t sizeOf(const void* block) {
    return *reinterpret_cast<const size_t*>(static_cast<const unsigned char*>(block) - kHeader);
  }

  // Any thread: `block`, which take() gave, is free again.
  void giveBack(void* block) noexcept {
    if (block == nullptr) return;
    const size_t size = sizeOf(block);
    if (size > kLargest) {
      release(block);
      return;
    }
    Free* evicted = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto at = now();
      Size* s = find(size);
      if (s == nullptr) {
        // The size used least recently makes room, if it has gone unused
        // for idle_ (or was never used); its blocks go.
        s = &sizes_[0];
        for (Size& other : sizes_)
          if (other.used < s->used) s = &other;
        if (s->used != 0 && at - s->at < idle_) {
          s = nullptr;
        } else {
          evicted = s->head;
          kept_bytes_ -= s->count * s->size;
          *s = Size{};
          s->size = size;
        }
      }
      if (s != nullptr) {
        s->used = ++clock_;
        s->at = at;
      }
      const bool within =
          s != nullptr && (s->count < kKeepBlocks || (s->count + 1) * size <= kKeepBytes);
      if (within && kept_bytes_ + size <= kKeepAllBytes) {
        auto* free = static_cast<Free*>(block);
        free->next = s->head;
        s->head = free;
        ++s->count;
        kept_bytes_ += size;
        block = nullptr;
      }
    }
    freeAll(evicted);
    release(block);
  }

  // For tests: the free blocks kept of `size`, and their bytes in all sizes.
  size_t freeBlocks(size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Size* s = find(size);
    return s == nullptr ? 0 : s->count;
  }
  size_t freeBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_bytes_;
  }

 private:
  struct Free {
    Free* next;
  };
  struct Size {
    size_t size = 0;
    Free* head = nullptr;
    size_t count = 0;
    uint64_t used = 0;                           // clock_ at its last take or give-back
    std::chrono::steady_clock::time_point at{};  // and when
  };

  static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }

  // With mutex_ held: the entry of `size`, or null.
  Size* find(size_t size) {
    for (Size& s : sizes_)
      if (s.size == size) return &s;
    return nullptr;
  }
  static void release(void* block) {
    if (block != nullptr) std::free(static_cast<unsigned char*>(block) - kHeader);
  }
  static void freeAll(Free* head) {
    while (head != nullptr) {
      Free* next = head->next;
      release(head);
      head = next;
    }
  }

  const std::chrono::steady_clock::duration idle_;
  std::mutex mutex_;
  std::array<Size, kSizes> sizes_{};
  uint64_t clock_ = 0;
  size_t kept_bytes_ = 0;
};

}  // namespace vlox
