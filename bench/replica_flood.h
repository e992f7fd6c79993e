// The bare delivery path that the module's media path is measured against: a
// thread stamps each payload, copies it with its metadata into one heap item
// and posts the item to one thread-safe function with an unbounded queue; the
// script thread turns the item into a Buffer copy and a {userName, userId}
// object and calls the script function with (data, length, timestamp, meta).
// Nothing else: no handle lookup, no lock, no intermediate copy, and plain
// Node-API calls without a wrapper on the hot path.
#pragma once

#include <napi.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace vlox_bench {

class ReplicaFlood {
 public:
  // Starts sending `count` payloads of `size` bytes to `fn`, as fast as it can
  // (per_second 0) or paced at `per_second`, the same way the stand-in's
  // flood does. Returns at once.
  ReplicaFlood(Napi::Env env, Napi::Function fn, uint64_t count, int size, double per_second);
  ~ReplicaFlood();
  ReplicaFlood(const ReplicaFlood&) = delete;
  ReplicaFlood& operator=(const ReplicaFlood&) = delete;

  // Waits for the sending thread; then the nanoseconds each post took, in order.
  const std::vector<uint64_t>& join();

 private:
  struct Item;
  static void deliver(napi_env env, napi_value fn, void* context, void* data);

  void send(uint64_t count, int size, double per_second);

  napi_threadsafe_function tsfn_ = nullptr;
  std::vector<uint64_t> spent_;
  std::thread thread_;
};

}  // namespace vlox_bench
