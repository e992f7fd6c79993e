// Clocks and the copy reference of the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vlox_bench {

// CLOCK_MONOTONIC in nanoseconds, the clock the payloads are stamped with.
uint64_t monotonicNanos();

// CPU time of the calling thread in nanoseconds (what /proc/self/task/<tid>/stat
// reports as utime + stime, without its 10 ms ticks).
uint64_t threadCpuNanos();

// Nanoseconds taken to copy `size` bytes `count` times from one warm buffer
// into destinations that are not in cache and do not alias the source by 4 KiB.
uint64_t coldCopyNanos(size_t size, uint64_t count);

// Nanoseconds taken to copy `size` bytes `count` times from one warm buffer
// into one warm destination: a copy into memory that is reused, in cache as far
// as it fits, its pages faulted in before the clock starts.
uint64_t warmCopyNanos(size_t size, uint64_t count);

}  // namespace vlox_bench
