// The nine callback setters, one per row of callback_kinds.h. Each installs the
// script function in a new channel (callback_channel.h) and registers with the core a
// delivering function that copies the notification into one queued item and
// offers it to the channel. The core serialises a delivering function with the
// registration that replaces it, so a replaced channel can be closed as soon as
// the new registration has returned.
#include <string>
#include <type_traits>
#include <utility>

#include "internal_object.h"
#include "node_client.h"
#include "notification_items.h"
#include "script_errors.h"
#include "script_helpers.h"
#include "slot_memory.h"

namespace vlox_node {

namespace {

// The queued item of each kind, made from the values the core callback gets.
Item* makeItem(int code) { return new CodeItem(code); }
Item* makeItem(int event, const vlox::Session& session) { return new SessionItem(event, session); }
Item* makeItem(int event, const vlox::Participant& participant) {
  return new UserItem(event, participant);
}
Item* makeItem(const std::string& text) { return new TextItem(text); }
template <typename Payload>
Item* makeItem(Payload&& payload, unsigned long timestamp, const vlox::Metadata& meta) {
  return new MediaItem(std::vector<unsigned char>(std::forward<Payload>(payload)), timestamp, meta);
}

// The delivering function that holds `channel` and offers it one item per
// notification.
template <typename Callback>
Callback lane(CallbackChannel* channel) {
  return Callback([channel](auto&&... values) {
    channel->makeAndPost([&] { return makeItem(std::forward<decltype(values)>(values)...); });
  });
}

// Registers through `registration` the delivering function of `channel`.
template <typename Callback>
void registerLane(vlox::Client& client, void (vlox::Client::*registration)(Callback),
                  CallbackChannel* channel) {
  (client.*registration)(lane<Callback>(channel));
}

// The media registrations that also take memory, in the order of
// NodeClient::mediaSlots().
using MemoryRegistration = void (vlox::Client::*)(vlox::Client::MediaCallback,
                                                  std::shared_ptr<vlox::MediaMemory>);
constexpr MemoryRegistration kMemoryRegistrations[] = {
    &vlox::Client::setOnDeskshareData, &vlox::Client::setOnAudioData, &vlox::Client::setOnVideoData,
    &vlox::Client::setOnTranscriptData};

}  // namespace

template <typename Callback>
Napi::Value NodeClient::install(const Napi::CallbackInfo& info, CallbackSlot& slot,
                                const char* resourceName,
                                void (vlox::Client::*registration)(Callback)) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  Napi::Function target =
      firstArgument<Napi::Function>(info, &Napi::Value::IsFunction, "Function argument expected");
  vlox::Client& client = core();
  // A delivery function of the package's layers takes the media arguments as
  // they are; a script's own gets them through the media caller.
  const bool delivery = isDelivery(env, target);
  if (std::is_same_v<Callback, vlox::Client::MediaCallback> && !delivery)
    target = mediaCaller(env, target);
  // The channel replaced is closed when `previous` goes, after the registration
  // below, also when it throws.
  CallbackChannel::Ptr fresh = CallbackChannel::create(env, target, resourceName, join_state_,
                                                       env_state_, &slot == &leave_slot_);
  if (delivery) fresh->passFacts(takesWholeBuffers(env, target));
  // A media kind's queue bound holds for every channel the kind is given; its
  // large payloads go into the pool's Buffers on the library's thread, or
  // else the stock's.
  const auto media = mediaSlots();
  std::shared_ptr<vlox::MediaMemory> memory;
  MemoryRegistration withMemory = nullptr;
  for (size_t kind = 0; kind < media.size(); ++kind)
    if (media[kind] == &slot) {
      if (kind_bounds_[kind]) fresh->bind(kind_bounds_[kind], kind);
      if (kind_pools_[kind]) {
        fresh->usePool(kind_pools_[kind]);
        memory = std::make_shared<PoolMemory>(kind_pools_[kind], fresh.get());
        withMemory = kMemoryRegistrations[kind];
      } else if (std::shared_ptr<FrameStock> stock = stockKind(kind)) {
        fresh->useStock(stock);
        // Under the Node the module was built for, a payload that finds no
        // Buffer ready is adopted, not copied again (backing_store.h).
        const bool adopt = info.Env().GetInstanceData<ModuleData>()->pinnable;
        memory = std::make_shared<StockMemory>(stock, fresh.get(), adopt);
      }
      // Small payloads and their items go into the channel's slots.
      std::shared_ptr<vlox::ItemSlots> slots = vlox::ItemSlots::make(sizeof(SlotMediaItem));
      fresh->useSlots(slots);
      memory = std::make_shared<SlotMemory>(std::move(slots), fresh.get(), std::move(memory));
      withMemory = kMemoryRegistrations[kind];
    }
  CallbackSlot previous = slot.replace(env, std::move(fresh));
  // The user-update registration also subscribes; when that fails the
  // function stays installed and the error is thrown.
  guardCore(env, [&] {
    if constexpr (std::is_same_v<Callback, vlox::Client::MediaCallback>) {
      if (withMemory != nullptr) {
        (client.*withMemory)(lane<Callback>(slot.get()), std::move(memory));
        return;
      }
    }
    registerLane(client, registration, slot.get());
  });
  return Napi::Boolean::New(env, true);
}

#define VLOX_NODE_DEFINE_SETTER(Kind, slot, resource, script)           \
  Napi::Value NodeClient::setOn##Kind(const Napi::CallbackInfo& info) { \
    return install(info, slot, resource, &vlox::Client::setOn##Kind);   \
  }
VLOX_NODE_CALLBACK_KINDS(VLOX_NODE_DEFINE_SETTER)
#undef VLOX_NODE_DEFINE_SETTER

void NodeClient::watchLeave(Napi::Env env) {
  CallbackSlot empty =
      leave_slot_.replace(env, CallbackChannel::create(env, Napi::Function(), "LeaveCallback",
                                                       join_state_, env_state_, true));
  registerLane(*client_, &vlox::Client::setOnLeave, leave_slot_.get());
}

}  // namespace vlox_node
