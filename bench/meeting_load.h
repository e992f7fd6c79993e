// A library thread of a simulated meeting: it sends the payloads of several
// media streams straight into the handlers the module registered with the
// stand-in, each stream at a fixed period and at its own offset within the
// period, and times every handler call.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "vloxdk/vloxdk.h"

namespace vlox_bench {

// One stream: whose handler gets it and whose payload it is.
struct StreamPlan {
  vlox_csdk* handle;
  vlox_media_data_fn handler;
  std::string user_name;
  int user_id;
  uint64_t offset_nanos;  // within the period, from the start of the load
};

class LoadThread {
 public:
  // Starts sending `ticks` payloads of `size` bytes per stream, one every
  // `period_nanos`; the streams are sent in order of their offsets. Each
  // payload starts with the 8-byte CLOCK_MONOTONIC nanoseconds of its sending
  // (size >= 8), and the timestamp argument carries the same value.
  LoadThread(std::vector<StreamPlan> streams, size_t size, uint64_t period_nanos, uint64_t ticks);
  ~LoadThread();
  LoadThread(const LoadThread&) = delete;
  LoadThread& operator=(const LoadThread&) = delete;

  // Waits for the thread; then the nanoseconds each handler call took, in order.
  const std::vector<uint64_t>& join();
  // After join(): how long after its due time the last payload went out (0
  // when it went out on time or a little ahead of it).
  uint64_t lateNanos() const { return late_nanos_; }

 private:
  void send(size_t size, uint64_t period_nanos, uint64_t ticks);

  struct Stream {
    StreamPlan plan;
    // The library's buffer of this stream, written on the load's thread.
    std::vector<unsigned char> payload;
    vlox_metadata meta;
  };
  std::vector<Stream> streams_;
  std::vector<uint64_t> spent_;
  uint64_t late_nanos_ = 0;
  std::thread thread_;
};

}  // namespace vlox_bench
