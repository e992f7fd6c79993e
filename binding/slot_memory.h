// The core's media memory for one channel of the binding: small payloads and
// their items in the channel's slots (vlox/item_slots.h), large ones in the
// kind's pool (frame_pool.h) or stock of Buffers made ahead (frame_stock.h),
// when it has one. What the script receives does not change: a slot's bytes
// are copied into a Buffer of its own, as a vector's are.
#pragma once

#include <napi.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vlox/item_slots.h"
#include "vlox/media_memory.h"

namespace vlox_node {

class CallbackChannel;

// The core's media memory for one channel: slots for small payloads, and
// `larger` (the kind's pool of Buffers given back, or its stock of Buffers
// made ahead) for large ones, if it has one.
class SlotMemory final : public vlox::MediaMemory {
 public:
  SlotMemory(std::shared_ptr<vlox::ItemSlots> slots, CallbackChannel* channel,
             std::shared_ptr<vlox::MediaMemory> larger)
      : slots_(std::move(slots)),
        channel_(channel),
        larger_(std::move(larger)),
        larger_smallest_(larger_ ? larger_->smallest() : SIZE_MAX) {}
  unsigned char* reserve(size_t size) noexcept override;
  void deliver(unsigned char* block, size_t size, unsigned long timestamp,
               const vlox::Metadata& meta) noexcept override;
  void unreserve(unsigned char* block) noexcept override;

 private:
  std::shared_ptr<vlox::ItemSlots> slots_;
  CallbackChannel* channel_;  // registered with the core as long as this memory
  std::shared_ptr<vlox::MediaMemory> larger_;
  const size_t larger_smallest_;
};

// The internal object's itemSlots(client, kind) => { bytes, inUse }: what the
// slots of the kind's present channel hold now, the bytes of their chunks and
// the slots not given back (zeros without slots). For tests.
Napi::Function itemSlotsFunction(Napi::Env env);

}  // namespace vlox_node
