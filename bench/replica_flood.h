// The bare delivery paths that the module's media path is measured against. A
// thread stamps each payload and posts one heap item per payload to one
// thread-safe function with an unbounded queue; the script thread makes a
// Buffer that the script owns and calls the script function with (data,
// length, timestamp, userName, userId). The script function is meant to be a
// wrapper like the module's (see paths.js) that makes { userName, userId } in
// script. Nothing else: no handle lookup, no lock, no intermediate copy, and
// plain Node-API calls without a wrapper on the hot path.
//
// Shape::Replica: the item holds copies of the payload and the user name, and
//   the script thread copies the payload again into the Buffer: what a
//   delivery must do when the library's bytes live only during its call.
// Shape::OneCopy: the item only points at the sender's payload, which stays
//   put for the whole flood (it is not stamped), and the script thread copies
//   it once into the Buffer: the practical limit of any delivery whose
//   Buffers the script owns.
#pragma once

#include <napi.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace vlox_bench {

enum class Shape { Replica, OneCopy };

class ReplicaFlood {
 public:
  // Starts sending `count` payloads of `size` bytes to `fn`, as fast as it can
  // (per_second 0) or paced at `per_second`, the same way the stand-in's
  // flood does. Returns at once.
  ReplicaFlood(Napi::Env env, Napi::Function fn, uint64_t count, int size, double per_second,
               Shape shape);
  ~ReplicaFlood();
  ReplicaFlood(const ReplicaFlood&) = delete;
  ReplicaFlood& operator=(const ReplicaFlood&) = delete;

  // Waits for the sending thread; then the nanoseconds each post took, in order.
  const std::vector<uint64_t>& join();

 private:
  struct Item;
  static void deliver(napi_env env, napi_value fn, void* context, void* data);

  void send(uint64_t count, double per_second);

  Shape shape_;
  std::vector<unsigned char> payload_;  // the library's buffer; outlives every item
  napi_threadsafe_function tsfn_ = nullptr;
  std::vector<uint64_t> spent_;
  std::thread thread_;
};

}  // namespace vlox_bench
