// Spare payload vectors of the media handlers, kept for the next payload. A
// large payload copied into fresh memory costs a page fault per page: the
// allocator hands memory freed on another thread back to the system and maps
// it again for the next one. A vector whose memory is still mapped costs none.
// The handlers take vectors on the library's thread; their receivers give them
// back wherever they are done with them, on any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace vlox {

class PayloadPool {
 public:
  // Payloads smaller than this are plain vectors: the allocator reuses their
  // memory without faults.
  static constexpr size_t kMinCapacity = 64 * 1024;
  // What the pool keeps at most, in spare vectors and in their capacity.
  static constexpr size_t kMaxSpares = 32;
  static constexpr size_t kMaxBytes = 48u << 20;

  PayloadPool() { spares_.reserve(kMaxSpares); }
  PayloadPool(const PayloadPool&) = delete;
  PayloadPool& operator=(const PayloadPool&) = delete;

  // A vector holding a copy of the `size` bytes at `data`. It reuses a spare
  // whose capacity fits (at least `size`, at most half again as much); the copy
  // is made outside the pool's lock.
  std::vector<unsigned char> copy(const unsigned char* data, size_t size);
  // Keeps `v`'s memory for a later copy when it is large and the pool has room;
  // the oldest spares make room for it. Never throws.
  void give(std::vector<unsigned char>&& v) noexcept;

  size_t spares() const;
  size_t bytes() const;

  // The process's pool, which outlives static destruction.
  static PayloadPool& shared();

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<unsigned char>> spares_;  // oldest first
  size_t bytes_ = 0;
};

}  // namespace vlox
