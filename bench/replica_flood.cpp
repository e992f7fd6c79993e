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

// One payload on its way to the script: header, payload bytes and user name in
// one allocation, as small as the copy can be.
struct ReplicaFlood::Item {
  uint64_t timestamp;
  size_t size;
  size_t name_size;
  int user_id;

  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
  const char* name() { return reinterpret_cast<const char*>(bytes() + size); }

  static Item* create(const unsigned char* data, size_t size, uint64_t timestamp, const char* name,
                      size_t name_size, int user_id) {
    void* memory = ::operator new(sizeof(Item) + size + name_size);
    auto* item = new (memory) Item{timestamp, size, name_size, user_id};
    std::memcpy(item->bytes(), data, size);
    std::memcpy(item->bytes() + size, name, name_size);
    return item;
  }
  struct Free {
    void operator()(Item* item) const { ::operator delete(item); }
  };
};

ReplicaFlood::ReplicaFlood(Napi::Env env, Napi::Function fn, uint64_t count, int size,
                           double per_second) {
  napi_status status =
      napi_create_threadsafe_function(env, fn, nullptr, Napi::String::New(env, "ReplicaFlood"), 0,
                                      1, nullptr, nullptr, nullptr, deliver, &tsfn_);
  NAPI_THROW_IF_FAILED_VOID(env, status);
  spent_.reserve(count);
  thread_ = std::thread([this, count, size, per_second] { send(count, size, per_second); });
}

ReplicaFlood::~ReplicaFlood() {
  if (thread_.joinable()) thread_.join();
}

const std::vector<uint64_t>& ReplicaFlood::join() {
  if (thread_.joinable()) thread_.join();
  return spent_;
}

void ReplicaFlood::send(uint64_t count, int size, double per_second) {
  std::vector<unsigned char> payload(static_cast<size_t>(size), 0x5a);
  const uint64_t start = monotonicNanos();
  for (uint64_t i = 0; i < count; ++i) {
    if (per_second > 0) {
      const uint64_t due = start + static_cast<uint64_t>(static_cast<double>(i) * 1e9 / per_second);
      // Sleeps while the next payload is far off, spins for the last 200 µs.
      for (uint64_t t = monotonicNanos(); t < due; t = monotonicNanos())
        if (due - t > 200000) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const uint64_t now = monotonicNanos();
    if (size >= 8) std::memcpy(payload.data(), &now, 8);
    Item* item =
        Item::create(payload.data(), payload.size(), now, kUserName, sizeof kUserName - 1, kUserId);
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
  napi_value buffer, meta, name, id, length, timestamp, undefined, result;
  if (napi_create_buffer_copy(env, item->size, item->bytes(), nullptr, &buffer) != napi_ok ||
      napi_create_object(env, &meta) != napi_ok ||
      napi_create_string_utf8(env, item->name(), item->name_size, &name) != napi_ok ||
      napi_set_named_property(env, meta, "userName", name) != napi_ok ||
      napi_create_int32(env, item->user_id, &id) != napi_ok ||
      napi_set_named_property(env, meta, "userId", id) != napi_ok ||
      napi_create_double(env, static_cast<double>(item->size), &length) != napi_ok ||
      napi_create_double(env, static_cast<double>(item->timestamp), &timestamp) != napi_ok ||
      napi_get_undefined(env, &undefined) != napi_ok)
    return;
  napi_value argv[] = {buffer, length, timestamp, meta};
  napi_call_function(env, undefined, fn, 4, argv, &result);
}

}  // namespace vlox_bench
