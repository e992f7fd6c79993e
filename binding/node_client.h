// The script class "Client": one core client per script object, and one
// thread-safe function per kind of callback carrying notifications from the
// library's thread to the script thread.
#pragma once

#include <napi.h>

#include <array>
#include <memory>
#include <unordered_set>

#include "callback_channel.h"
#include "callback_kinds.h"
#include "callback_slot.h"
#include "frame_pool.h"
#include "heap_buffers.h"
#include "vlox/client.h"

namespace vlox_node {

class NodeClient;

// Per-environment state. An environment cleanup hook stops the deliveries of
// the environment's clients before the platform finalizes their thread-safe
// functions, which it may do before the script objects are finalized.
struct EnvState {
  std::unordered_set<NodeClient*> clients;
  bool closing = false;
  TurnScheduler scheduler;
  // The memory the environment's frame pools hold (frame_pool.h).
  std::shared_ptr<PooledMemory> pooled = std::make_shared<PooledMemory>();
};

// Instance data of one environment.
struct ModuleData {
  Napi::FunctionReference constructor;
  std::shared_ptr<EnvState> state;
  Napi::FunctionReference media_caller;     // the loader's factory (script_helpers.h)
  Napi::FunctionReference drained;          // the loader's drain notice (script_helpers.h)
  Napi::FunctionReference set_immediate;    // the platform's, as found at load
  Napi::FunctionReference queue_microtask;  // the platform's, as found at load
  Napi::FunctionReference pump_turn;        // see callback_channel.h
  Napi::FunctionReference pump_step;        // see callback_channel.h
  Napi::FunctionReference stepper;          // the loader's, over pump_next (callback_channel.h)
  // Drain notices due where no script may run, sent from the event loop
  // (script_helpers.h, noticeDrainedLater); made with `drained`.
  napi_threadsafe_function late_notices = nullptr;
  size_t late_notices_pending = 0;  // posted to it and not yet sent
  // The type tags of this copy's clients and delivery functions. Another copy
  // of the module in the process (another build, or the package installed
  // twice) has tags of its own, so that no copy takes an object of another for
  // one of its own: each tag holds the address of its copy's data, which no
  // other environment's data has while it lives.
  napi_type_tag client_tag{};
  napi_type_tag delivery_tag{};
  // Whether the Node running is the one the module's V8 headers are of, so
  // that a pool may hold its Buffers' memory for the library's thread
  // (backing_store.h).
  bool pinnable = false;
  // The loader's media caller makes a large payload's Buffer in script over
  // the whole ArrayBuffer it is given (script_helpers.h).
  bool whole_buffers = false;
  // The loader's Buffers of the smallest payloads (heap_buffers.h).
  HeapBuffers heap_buffers{};
};

class NodeClient : public Napi::ObjectWrap<NodeClient> {
 public:
  static Napi::Object init(Napi::Env env, Napi::Object exports);

  explicit NodeClient(const Napi::CallbackInfo& info);
  ~NodeClient() override;
  NodeClient(const NodeClient&) = delete;
  NodeClient& operator=(const NodeClient&) = delete;

  // Environment teardown: destroys the core client, so that no core callback
  // runs once this has returned.
  void destroyCoreClient() { client_.reset(); }
  // A leave notice stamped with join attempt `join` has been delivered: when it
  // belongs to the join that holds the client, the client no longer holds the
  // event loop or its script object.
  void leaveNoticed(Napi::Env env, uint64_t join);
  // The client behind a script value, or null when it is none of this module's
  // (of this copy of it, in this environment).
  static NodeClient* fromValue(Napi::Env env, napi_value value);
  // The index of the media kind named by a script value, as bindKind() and
  // poolKind() take it; a name that is none throws a TypeError listing them.
  static size_t mediaKind(Napi::Env env, Napi::Value name);
  // Bounds the queue of a media kind (0 desktop share, 1 audio, 2 video,
  // 3 transcript): its present channel and every later one (kind_bounds.cpp).
  // `onDrop`, when not empty, is called with their count when items of the
  // kind were dropped and no item follows them, until release().
  std::shared_ptr<KindBound> bindKind(size_t kind, size_t maxBytes, BoundPolicy policy,
                                      Napi::Function onDrop);
  // Calls the drop notice of a media kind, if it has one, with the count.
  void dropNoticed(Napi::Env env, size_t kind, long dropped);
  // The pool of given-back Buffers of a media kind, in the same order, made
  // with `capacity` or given it: its present channel and every later one fill
  // them (frame_pool.cpp).
  std::shared_ptr<FramePool> poolKind(Napi::Env env, size_t kind, size_t capacity);
  // Lets the pools' Buffers go; later payloads get new memory. The Buffers
  // made ahead go too, and no more are made.
  void closePools(Napi::Env env);
  // The number of the notice that its lanes have delivered everything, once
  // it is released, or 0 when they have (drain_notice.h).
  uint64_t watchDrain() { return join_state_->drain.watch(); }
  // The stock of Buffers made ahead for a media kind (frame_stock.h), made on
  // first use; null once the kind has a pool, whose given-back Buffers take
  // its payloads instead, or once it was stopped.
  std::shared_ptr<FrameStock> stockKind(size_t kind);
  // The kind makes no stock from now on; one it has lets its Buffers go.
  void stopStock(Napi::Env env, size_t kind);
  // The stock of a media kind as it is; null: none.
  std::shared_ptr<FrameStock> stockOf(size_t kind) const { return kind_stocks_.at(kind); }
  // The slots of a media kind's present channel (slot_memory.h); null: none.
  std::shared_ptr<vlox::ItemSlots> slotsOf(size_t kind) {
    CallbackSlot* slot = mediaSlots().at(kind);
    return *slot ? (*slot)->slots() : nullptr;
  }

 private:
  static Napi::Value initialize(const Napi::CallbackInfo& info);
  static Napi::Value uninitialize(const Napi::CallbackInfo& info);
  Napi::Value join(const Napi::CallbackInfo& info);
  Napi::Value poll(const Napi::CallbackInfo& info);
  Napi::Value release(const Napi::CallbackInfo& info);
  Napi::Value uuid(const Napi::CallbackInfo& info);
  Napi::Value streamId(const Napi::CallbackInfo& info);
  Napi::Value enableAudio(const Napi::CallbackInfo& info);
  Napi::Value enableVideo(const Napi::CallbackInfo& info);
  Napi::Value enableTranscript(const Napi::CallbackInfo& info);
  Napi::Value setDeskshareParams(const Napi::CallbackInfo& info);
  Napi::Value setAudioParams(const Napi::CallbackInfo& info);
  Napi::Value setVideoParams(const Napi::CallbackInfo& info);
  // The nine callback setters, setOnJoinConfirm to setOnEventEx.
#define VLOX_NODE_DECLARE_SETTER(Kind, slot, resource, script) \
  Napi::Value setOn##Kind(const Napi::CallbackInfo& info);
  VLOX_NODE_CALLBACK_KINDS(VLOX_NODE_DECLARE_SETTER)
#undef VLOX_NODE_DECLARE_SETTER
  Napi::Value subscribeEvent(const Napi::CallbackInfo& info);
  Napi::Value unsubscribeEvent(const Napi::CallbackInfo& info);

  using Method = Napi::Value (NodeClient::*)(const Napi::CallbackInfo&);
  // Prototype methods check their receiver themselves: a method called with
  // `new`, or on anything but a client of this module (by its type tag), throws
  // a TypeError before anything is unwrapped.
  template <Method member>
  static Napi::Value dispatch(const Napi::CallbackInfo& info);
  template <Method member>
  static napi_property_descriptor method(Napi::Env env, const char* name);

  // The core client; throws when it is gone (a failed construction, or an
  // environment that is shutting down).
  vlox::Client& core();
  // Installs a script function in `slot` and registers with the core, through
  // `registration`, a delivering function that posts to the new channel. A media
  // callback is installed through the environment's media caller.
  template <typename Callback>
  Napi::Value install(const Napi::CallbackInfo& info, CallbackSlot& slot, const char* resourceName,
                      void (vlox::Client::*registration)(Callback));
  // The leave notice ends the hold, so a joining client watches for it even
  // without a script function of its own: an empty channel that only counts. It
  // is in place before the library is called, which may report the end of
  // the stream before its join returns.
  void watchLeave(Napi::Env env);
  template <typename Record, typename Reader, typename Setter>
  Napi::Value setParams(const Napi::CallbackInfo& info, Reader read, Setter set);
  template <typename Enable>
  Napi::Value setEnabled(const Napi::CallbackInfo& info, Enable enable);
  template <typename Change>
  Napi::Value changeSubscriptions(const Napi::CallbackInfo& info, Change change);
  // A successful join, attempt `join`: the script object is held, and its
  // channels hold the event loop, until release() or the leave notice of that
  // join or a later one.
  void startHold(Napi::Env env, uint64_t join);
  void endHold(Napi::Env env);
  // release(): no core callback runs any more; every channel is closed, so the
  // script functions are let go once what was posted has been delivered.
  void dropScriptFunctions(Napi::Env env);
  template <typename F>
  void forEachSlot(F f) {
#define VLOX_NODE_VISIT_SLOT(Kind, slot, resource, script) f(slot);
    VLOX_NODE_CALLBACK_KINDS(VLOX_NODE_VISIT_SLOT)
#undef VLOX_NODE_VISIT_SLOT
  }

  // Destroyed after the slots, but emptied first by the destructor, so that no
  // delivering function runs once the channels close.
  std::unique_ptr<vlox::Client> client_;
  // The nine callback slots, join_confirm_slot_ to event_ex_slot_.
#define VLOX_NODE_DECLARE_SLOT(Kind, slot, resource, script) CallbackSlot slot;
  VLOX_NODE_CALLBACK_KINDS(VLOX_NODE_DECLARE_SLOT)
#undef VLOX_NODE_DECLARE_SLOT
  // The bounds of the media kinds, in the order of bindKind(); null: none.
  std::array<std::shared_ptr<KindBound>, 4> kind_bounds_;
  // The pools of the media kinds, in the same order; null: none.
  std::array<std::shared_ptr<FramePool>, 4> kind_pools_;
  // The stocks of the media kinds, in the same order; null: none yet.
  std::array<std::shared_ptr<FrameStock>, 4> kind_stocks_;
  // Their drop notices; let go at release(), as they may hold the script object.
  std::array<Napi::FunctionReference, 4> drop_notices_;
  // The media kinds' slots and names, in one order: the index of a kind.
  std::array<CallbackSlot*, 4> mediaSlots() {
    return {&deskshare_data_slot_, &audio_data_slot_, &video_data_slot_, &transcript_data_slot_};
  }
  static constexpr std::array<const char*, 4> kMediaKindNames = {"deskshare", "audio", "video",
                                                                 "transcript"};
  std::shared_ptr<EnvState> env_state_;
  std::shared_ptr<JoinState> join_state_;
  bool object_held_ = false;  // the script object is held
};

}  // namespace vlox_node
