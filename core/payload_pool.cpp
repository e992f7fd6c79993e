#include "payload_pool.h"

#include <utility>

#include "no_destroy.h"

namespace vlox {

std::vector<unsigned char> PayloadPool::copy(const unsigned char* data, size_t size) {
  std::vector<unsigned char> v;
  if (size >= kMinCapacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The newest fitting spare: its memory was touched last.
    for (size_t i = spares_.size(); i-- > 0;) {
      const size_t capacity = spares_[i].capacity();
      if (capacity >= size && capacity - size <= size / 2) {
        v = std::move(spares_[i]);
        spares_.erase(spares_.begin() + static_cast<std::ptrdiff_t>(i));
        bytes_ -= capacity;
        break;
      }
    }
  }
  v.assign(data, data + size);
  return v;
}

void PayloadPool::give(std::vector<unsigned char>&& v) noexcept {
  const size_t capacity = v.capacity();
  if (capacity < kMinCapacity || capacity > kMaxBytes) return;
  std::vector<unsigned char> kept = std::move(v);
  kept.clear();
  // The spares that make room are freed after the lock is let go; moving them
  // here needs no allocation.
  std::vector<unsigned char> evicted[kMaxSpares];
  std::lock_guard<std::mutex> lock(mutex_);
  size_t drop = 0;
  while (drop < spares_.size() &&
         (spares_.size() - drop >= kMaxSpares || bytes_ + capacity > kMaxBytes)) {
    bytes_ -= spares_[drop].capacity();
    evicted[drop] = std::move(spares_[drop]);
    ++drop;
  }
  spares_.erase(spares_.begin(), spares_.begin() + static_cast<std::ptrdiff_t>(drop));
  spares_.push_back(std::move(kept));  // within the reserved room: no allocation
  bytes_ += capacity;
}

size_t PayloadPool::spares() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spares_.size();
}

size_t PayloadPool::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

PayloadPool& PayloadPool::shared() {
  static NoDestroy<PayloadPool> pool;
  return pool.get();
}

}  // namespace vlox
