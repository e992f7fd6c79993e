#include "probes.h"

#include <time.h>

#include <cstring>
#include <vector>

namespace vlox_bench {

namespace {

uint64_t clockNanos(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

}  // namespace

uint64_t monotonicNanos() { return clockNanos(CLOCK_MONOTONIC); }

uint64_t threadCpuNanos() { return clockNanos(CLOCK_THREAD_CPUTIME_ID); }

uint64_t memcpyNanos(size_t size, uint64_t count) {
  // Both buffers are written once first so that no page fault is timed.
  std::vector<unsigned char> from(size, 0x5a);
  std::vector<unsigned char> to(size, 0);
  const uint64_t start = monotonicNanos();
  for (uint64_t i = 0; i < count; ++i) {
    from[0] = static_cast<unsigned char>(i);
    std::memcpy(to.data(), from.data(), size);
    // Keeps the compiler from merging or dropping the copies.
    asm volatile("" : : "r"(to.data()), "r"(from.data()) : "memory");
  }
  return monotonicNanos() - start;
}

}  // namespace vlox_bench
