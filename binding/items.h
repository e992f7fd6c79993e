// Notifications queued from the library's thread to the script thread. An item
// owns copies of every value it carries: the core's values are gone once the
// callback that built it returns.
#pragma once

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/records.h"

namespace vlox_node {

class Item {
 public:
  virtual ~Item() = default;
  // Runs on the script thread: makes the script values and calls `fn`. `self`
  // owns this item; an item whose memory a script value takes over releases it.
  virtual void deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>& self) = 0;
};

// Runs each queued item on the script thread. At environment teardown the
// platform hands back the items still queued without an environment; they
// are only freed then.
inline void callItem(Napi::Env env, Napi::Function fn, std::nullptr_t*, Item* item) {
  std::unique_ptr<Item> owned(item);
  if (env == nullptr || owned == nullptr) return;
  try {
    Item* target = owned.get();
    target->deliver(env, fn, owned);
  } catch (const Napi::Error& e) {
    // A script function that throws is an uncaught exception of the script
    // thread. Left pending, the platform would only warn about it for modules
    // of this Node-API version and drop it.
    napi_fatal_exception(env, e.Value());
  }
}

using Tsfn = Napi::TypedThreadSafeFunction<std::nullptr_t, Item, callItem>;

// Queues an item without ever waiting; a refused post frees the item.
void post(napi_threadsafe_function tsfn, Item* item);

class CodeItem final : public Item {
 public:
  explicit CodeItem(int code) : code_(code) {}
  void deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>& self) override;

 private:
  int code_;
};

class SessionItem final : public Item {
 public:
  SessionItem(int event, const vlox::Session& s);
  void deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>& self) override;

 private:
  int event_;
  std::string session_id_, stream_id_, meeting_id_;
  int stat_time_, status_;
};

class UserItem final : public Item {
 public:
  UserItem(int event, const vlox::Participant& p) : event_(event), id_(p.id()), name_(p.name()) {}
  void deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>& self) override;

 private:
  int event_;
  int id_;
  std::string name_;
};

class TextItem final : public Item {
 public:
  explicit TextItem(const std::string& text) : text_(text) {}
  void deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>& self) override;

 private:
  std::string text_;
};

// One media payload: the item, the payload bytes and the user name share one
// allocation. A large payload's Buffer takes the item's memory over instead of
// copying it; the script function is called through a per-environment wrapper
// (see media_caller.h) that makes the metadata object in script.
class MediaItem final : public Item {
 public:
  static MediaItem* create(const std::vector<unsigned char>& payload, unsigned long timestamp,
                           const vlox::Metadata& meta);
  static void operator delete(void* p) { ::operator delete(p); }
  void deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>& self) override;

 private:
  MediaItem(size_t size, size_t name_size, uint64_t timestamp, int user_id)
      : size_(size), name_size_(name_size), timestamp_(timestamp), user_id_(user_id) {}
  unsigned char* bytes() { return reinterpret_cast<unsigned char*>(this + 1); }
  const char* name() { return reinterpret_cast<const char*>(bytes() + size_); }

  size_t size_;
  size_t name_size_;
  uint64_t timestamp_;
  int user_id_;
};

}  // namespace vlox_node
