#include "replica_flood.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>

#include "probes.h"

namespace vlox_bench {

namespace {

// The metadata the stand-in's flood sends with every payload.
constexpr char kUserName[] = "flood";
constexpr int kUserId = 7;

}  // namespace

// One payload on its way to the script: header, then (Shape::Replica) the
// payload bytes and the user name in the same allocation, as small as the copy
// can be; or (Shape::OneCopy) only where the sender's bytes are.
struct ReplicaFlood::Item {
  uint64_t timestamp;
  size_t size;
  size_t name_size;
  int user_id;
  const unsigned char* shared;  // Shape::OneCopy: the sender's payload

  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
  const unsigned char* data() { return shared != nullptr ? shared : bytes(); }
  const char* name() {
    return shared != nullptr ? kUserName : reinterpret_cast<const char*>(bytes() + size);
  }

  static Item* copy(const unsigned char* data, size_t size, uint64_t timestamp, const char* name,
                    size_t name_size, int user_id) {
    void* memory = ::operator new(sizeof(Item) + size + name_size);
    auto* item = new (memory) Item{timestamp, size, name_size, user_id, nullptr};
    std::memcpy(item->bytes(), data, size);
    std::memcpy(item->bytes() + size, name, name_size);
    return item;
  }
  static Item* point(const unsigned char* data, size_t size, uint64_t timestamp) {
    void* memory = ::operator new(sizeof(Item));
    return new (memory) Item{timestamp, size, sizeof kUserName - 1, kUserId, data};
  }
  struct Free {
    void operator()(Item* item) const { ::operator delete(item); }
  };
};

ReplicaFlood::ReplicaFlood(Napi::Env env, Napi::Function fn, uint64_t count, int size,
                           double per_second, Shape shape)
    : shape_(shape), payload_(static_cast<size_t>(size), 0x5a) {
  napi_status status =
      napi_create_threadsafe_function(env, fn, nullptr, Napi::String::New(env, "ReplicaFlood"), 0,
                                      1, nullptr, nullptr, nullptr, deliver, &tsfn_);
  NAPI_THROW_IF_FAILED_VOID(env, status);
  spent_.reserve(count);
  thread_ = std::thread([this, count, per_second] { send(count, per_second); });
}

ReplicaFlood::~ReplicaFlood() {
  if (thread_.joinable()) thread_.join();
}

const std::vector<uint64_t>& ReplicaFlood::join() {
  if (thread_.joinable()) thread_.join();
  return spent_;
}

void ReplicaFlood::send(uint64_t count, double per_second) {
  const uint64_t start = monotonicNanos();
  for (uint64_t i = 0; i < count; ++i) {
    if (per_second > 0) {
      const uint64_t due = start + static_cast<uint64_t>(static_cast<double>(i) * 1e9 / per_second);
      // Sleeps while the next payload is far off, spins for the last 200 µs.
      for (uint64_t t = monotonicNanos(); t < due; t = monotonicNanos())
        if (due - t > 200000) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const uint64_t now = monotonicNanos();
    Item* item;
    if (shape_ == Shape::OneCopy) {
      item = Item::point(payload_.data(), payload_.size(), now);
    } else {
      if (payload_.size() >= 8) std::memcpy(payload_.data(), &now, 8);
      item = Item::copy(payload_.data(), payload_.size(), now, kUserName, sizeof kUserName - 1,
                        kUserId);
    }
    if (napi_call_threadsafe_function(tsfn_, item, napi_tsfn_nonblocking) != napi_ok)
      Item::Free()(item);
    spent_.push_back(monotonicNanos() - now);
  }
  napi_release_threadsafe_function(tsfn_, napi_tsfn_release);
}

// A failing call leaves its exception pending; the platform reports it as an
// uncaught exception once this returns.
void ReplicaFlood::deliver(napi_env env, napi_value fn, void*, void* data) {
  std::unique_ptr<Item, Item::Free> item(static_cast<Item*>(data));
  if (env == nullptr || item == nullptr) return;
  napi_value argv[5], undefined, result;
  void* ignored;
  if (napi_create_buffer_copy(env, item->size, item->data(), &ignored, &argv[0]) != napi_ok ||
      napi_create_double(env, static_cast<double>(item->size), &argv[1]) != napi_ok ||
      napi_create_double(env, static_cast<double>(item->timestamp), &argv[2]) != napi_ok ||
      napi_create_string_utf8(env, item->name(), item->name_size, &argv[3]) != napi_ok ||
      napi_create_int32(env, item->user_id, &argv[4]) != napi_ok ||
      napi_get_undefined(env, &undefined) != napi_ok)
    return;
  napi_call_function(env, undefined, fn, 5, argv, &result);
}

}  // namespace vlox_bench
