#include "probes.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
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

uint64_t coldCopyNanos(size_t size, uint64_t count) {
  // Destinations rotate over a ring of kRing bytes, eight times the last-level
  // cache here, so each copy writes memory that is not in cache. From 4 KiB on
  // every destination starts half a page past a page boundary while the
  // source starts on one, so the copy never aliases by 4 KiB; smaller
  // destinations are packed at cache-line steps. The ring is written once
  // first so that no page fault is timed; the source stays in cache, as a
  // payload the library has just written does.
  constexpr size_t kRing = size_t{256} << 20;
  constexpr size_t kPage = 4096;
  const bool paged = size >= kPage;
  const size_t stride =
      paged ? (size + kPage / 2 + kPage - 1) / kPage * kPage : (size + 63) / 64 * 64;
  const size_t slots = std::max<size_t>(2, kRing / stride);
  const size_t ring_size = (slots * stride + 2 * kPage - 1) / kPage * kPage;
  auto* ring = static_cast<unsigned char*>(std::aligned_alloc(kPage, ring_size));
  auto* from =
      static_cast<unsigned char*>(std::aligned_alloc(kPage, (size + kPage - 1) / kPage * kPage));
  std::memset(ring, 0, ring_size);
  std::memset(from, 0x5a, size);
  const size_t skew = paged ? kPage / 2 : 0;
  const uint64_t start = monotonicNanos();
  for (uint64_t i = 0; i < count; ++i) {
    unsigned char* to = ring + (i % slots) * stride + skew;
    from[0] = static_cast<unsigned char>(i);
    std::memcpy(to, from, size);
    // Keeps the compiler from merging or dropping the copies.
    asm volatile("" : : "r"(to), "r"(from) : "memory");
  }
  const uint64_t spent = monotonicNanos() - start;
  std::free(from);
  std::free(ring);
  return spent;
}

uint64_t warmCopyNanos(size_t size, uint64_t count) {
  std::vector<unsigned char> from(size, 0x5a), to(size, 0);
  std::memcpy(to.data(), from.data(), size);
  const uint64_t start = monotonicNanos();
  for (uint64_t i = 0; i < count; ++i) {
    from[0] = static_cast<unsigned char>(i);
    std::memcpy(to.data(), from.data(), size);
    asm volatile("" : : "r"(to.data()), "r"(from.data()) : "memory");
  }
  return monotonicNanos() - start;
}

}  // namespace vlox_bench
