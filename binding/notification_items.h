// Notifications queued from the library's thread to the script thread. An item
// owns copies of every value it carries: the core's values are gone once the
// callback that built it returns.
#pragma once

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame_pool.h"
#include "frame_stock.h"
#include "vlox/records.h"

namespace vlox_node {

// What the channel of a delivery function (internal_object.h) hands the
// script function beside the kind's own arguments, and what it answers.
struct DeliveryFacts {
  long dropped_before = 0;  // items of the kind the bound dropped before this one
  bool rest = false;        // the function answered true: the kind rests this turn
  bool pace = false;        // it answered null: a batch of items ends here
  bool whole = false;       // it takes payloads as whole ArrayBuffers (internal_object.h)
};

class Item {
 public:
  virtual ~Item() = default;
  // Runs on the script thread: makes the script values and calls `fn`. `self`
  // owns this item; every script value made holds copies of its own. A media
  // item copies its payload into a Buffer of `pool` when it has one.
  virtual void deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>& self,
                       FramePool* pool) = 0;
  // The payload bytes a bound counts (callback_channel.h).
  virtual size_t payloadBytes() const { return 0; }
  // Its place among the client's notifications, in the order the library made
  // them (1, 2, ...), over all kinds; set when it is posted.
  uint64_t sequence = 0;
  // Set by the channel around deliver() when its function is a delivery
  // function: call() then passes the stamp and the drops after the kind's
  // arguments, and keeps whether the function answered true.
  DeliveryFacts* facts = nullptr;

  // A leave notice: the join attempt current when the library reported it
  // (callback_channel.h).
  void stampJoin(uint64_t join) { join_ = join; }
  uint64_t join() const { return join_; }

 protected:
  // Calls `fn` with receiver undefined and the kind's arguments, and the facts
  // when the channel asks for them.
  void call(Napi::Env env, Napi::Function fn, size_t argc, const napi_value* argv);
  // A media item of up to HeapBuffers::kLargest bytes, where the loader's
  // callers are there: calls `fn` through them with a Buffer on the script
  // engine's heap holding a copy of `data` and the four values after the data
  // in `rest`, the user name (rest[2]) made here from `name` when the callers
  // do not keep it already (heap_buffers.h). Answers false, having called
  // nothing, where they are not.
  bool callWithHeapBuffer(Napi::Env env, Napi::Function fn, const unsigned char* data, size_t size,
                          const std::string& name, napi_value (&rest)[4]);

 private:
  // Calls `target` with `first` (unless null), the kind's arguments and the
  // facts, and keeps the answer in them.
  void callWithFacts(Napi::Env env, napi_value target, size_t argc, const napi_value* argv,
                     napi_value first);

  uint64_t join_ = 0;
};

class CodeItem final : public Item {
 public:
  explicit CodeItem(int code) : code_(code) {}
  void deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>& self,
               FramePool* pool) override;

 private:
  int code_;
};

class SessionItem final : public Item {
 public:
  SessionItem(int event, const vlox::Session& s);
  void deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>& self,
               FramePool* pool) override;

 private:
  int event_;
  std::string session_id_, stream_id_, meeting_id_;
  int stat_time_, status_;
};

class UserItem final : public Item {
 public:
  UserItem(int event, const vlox::Participant& p) : event_(event), id_(p.id()), name_(p.name()) {}
  void deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>& self,
               FramePool* pool) override;

 private:
  int event_;
  int id_;
  std::string name_;
};

class TextItem final : public Item {
 public:
  explicit TextItem(const std::string& text) : text_(text) {}
  void deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>& self,
               FramePool* pool) override;

 private:
  std::string text_;
};

// One media payload: the item keeps the core's payload vector, or the Buffer
// made ahead (frame_stock.h) or given back (frame_pool.h) that the library's
// thread copied it into, and a copy of the user name. The script receives a
// Buffer that owns its bytes, so it can be kept, and its memory transferred,
// whatever its size. The script function is called through a per-environment
// wrapper (see script_helpers.h) that makes the metadata object in script.
class MediaItem final : public Item {
 public:
  MediaItem(std::vector<unsigned char> payload, unsigned long timestamp, const vlox::Metadata& meta)
      : payload_(std::move(payload)),
        name_(meta.userNameRef()),
        timestamp_(timestamp),
        user_id_(meta.userId()) {}
  MediaItem(StockBuffer filled, unsigned long timestamp, const vlox::Metadata& meta)
      : filled_(std::move(filled)),
        name_(meta.userNameRef()),
        timestamp_(timestamp),
        user_id_(meta.userId()) {}
  MediaItem(PoolBuffer given, unsigned long timestamp, const vlox::Metadata& meta)
      : given_(std::move(given)),
        name_(meta.userNameRef()),
        timestamp_(timestamp),
        user_id_(meta.userId()) {}
  MediaItem(const MediaItem&) = delete;
  MediaItem& operator=(const MediaItem&) = delete;
  void deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>& self,
               FramePool* pool) override;
  size_t payloadBytes() const override {
    if (filled_) return filled_.size();
    if (given_) return given_.size();
    return payload_.size();
  }

 private:
  std::vector<unsigned char> payload_;
  StockBuffer filled_;
  PoolBuffer given_;
  std::string name_;
  uint64_t timestamp_;
  int user_id_;
};

// A small media payload that the library's thread copied into a slot
// (vlox/item_slots.h), right after this item, which the slot holds too: as
// small as it can be, since a flood's items are read back cold, and deleting
// it gives the slot back. Delivered as a MediaItem's vector is.
class SlotMediaItem final : public Item {
 public:
  // Placement new at ItemSlots::itemOf(slot) of `slots`, whose payload area
  // holds `size` bytes of the payload.
  SlotMediaItem(size_t size, unsigned long timestamp, const vlox::Metadata& meta)
      : name_(meta.userNameRef()),
        timestamp_(timestamp),
        size_(static_cast<uint32_t>(size)),
        user_id_(meta.userId()) {}
  SlotMediaItem(const SlotMediaItem&) = delete;
  SlotMediaItem& operator=(const SlotMediaItem&) = delete;
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void* p) noexcept;
  void deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>& self,
               FramePool* pool) override;
  size_t payloadBytes() const override { return size_; }

 private:
  std::string name_;
  uint64_t timestamp_;
  uint32_t size_;
  int user_id_;
};

}  // namespace vlox_node
