/*
 * Routes each payload by size to the slots or to the larger memory. A block from reserve ends in
 * deliver, which builds the item in the block's own slot and posts it to the channel, or in
 * unreserve.
 */
#include "slot_memory.h"

#include "callback_channel.h"
#include "node_client.h"
#include "notification_items.h"

namespace vlox_node {

using vlox::ItemSlots;

unsigned char* SlotMemory::reserve(size_t size) noexcept {
  if (size <= ItemSlots::kLargest) {
    ItemSlots::Header* slot = slots_->take(size);
    return slot != nullptr ? slots_->payloadOf(slot) : nullptr;
  }
  // Without a larger memory the threshold is SIZE_MAX, so a null larger_ is not reached. On null
  // the core copies the payload into a vector instead.
  return size >= larger_smallest_ ? larger_->reserve(size) : nullptr;
}

void SlotMemory::deliver(unsigned char* block, size_t size, unsigned long timestamp,
                         const vlox::Metadata& meta) noexcept {
  // The same bound as in reserve, so the block reaches the memory that gave it.
  if (size > ItemSlots::kLargest) {
    if (larger_) larger_->deliver(block, size, timestamp, meta);
    return;
  }
  ItemSlots::Header* slot = slots_->slotOf(block);
  channel_->makeAndPost([&]() -> Item* {
    try {
      return new (ItemSlots::itemOf(slot)) SlotMediaItem(size, timestamp, meta);
    } catch (...) {
      // No item exists yet to own the slot, so it is returned here before the exception goes on.
      slots_->giveBack(slot);
      throw;
    }
  });
}

void SlotMemory::unreserve(unsigned char* block) noexcept {
  // No size comes with the block, so the slots are asked first whether it is theirs.
  if (ItemSlots::Header* slot = slots_->slotOfPayload(block)) {
    slots_->giveBack(slot);
    return;
  }
  if (larger_) larger_->unreserve(block);
}

namespace {

Napi::Value slotFigures(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  NodeClient* client = info.Length() > 0 ? NodeClient::fromValue(env, info[0]) : nullptr;
  if (client == nullptr) throw Napi::TypeError::New(env, "a Client expected");
  const std::shared_ptr<ItemSlots> slots = client->slotsOf(NodeClient::mediaKind(env, info[1]));
  Napi::Object out = Napi::Object::New(env);
  out.Set("bytes", Napi::Number::New(env, slots ? static_cast<double>(slots->chunkBytes()) : 0));
  out.Set("inUse", Napi::Number::New(env, slots ? static_cast<double>(slots->inUse()) : 0));
  return out;
}

}  // namespace

Napi::Function itemSlotsFunction(Napi::Env env) {
  return Napi::Function::New(env, slotFigures, "itemSlots");
}

}  // namespace vlox_node
