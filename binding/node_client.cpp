// Class definition, construction and destruction, lifecycle methods and join.
#include "node_client.h"

#include <cstdint>
#include <iterator>
#include <string>

#include "backing_store.h"
#include "constants.h"
#include "script_errors.h"
#include "script_helpers.h"
#include "slot_memory.h"
#include "vloxdk/codes.h"

namespace vlox_node {

namespace {

// The kinds of object that a copy's type tags mark (ModuleData).
constexpr uint64_t kClientTagKind = 0x766c6f78636c6e74ULL;
constexpr uint64_t kDeliveryTagKind = 0x766c6f7864656c69ULL;
// The library's media types of the media kinds, in the order of mediaSlots().
constexpr int kMediaTypes[] = {vloxdk::kMediaDeskshare, vloxdk::kMediaAudio, vloxdk::kMediaVideo,
                               vloxdk::kMediaTranscript};

const napi_type_tag& clientTag(Napi::Env env) {
  return env.GetInstanceData<ModuleData>()->client_tag;
}

void cleanupEnvironment(Napi::Env env, EnvState& state) {
  state.closing = true;
  for (NodeClient* client : state.clients) {
    client->destroyCoreClient();
    client->closePools(env);
  }
  // Items still waiting for a turn are dropped with the environment.
  for (const CallbackChannel::Ptr& channel : state.scheduler.ready) channel->dropWaiting(env);
  for (const CallbackChannel::Ptr& channel : state.scheduler.resting) channel->dropWaiting(env);
  state.scheduler.ready.clear();
  state.scheduler.resting.clear();
}

}  // namespace

NodeClient* NodeClient::fromValue(Napi::Env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  bool tagged = false;
  if (napi_typeof(env, value, &type) == napi_ok && type == napi_object)
    napi_check_object_type_tag(env, value, &clientTag(env), &tagged);
  return tagged ? Unwrap(Napi::Object(env, value)) : nullptr;
}

size_t NodeClient::mediaKind(Napi::Env env, Napi::Value name) {
  if (name.IsString()) {
    const std::string s = name.As<Napi::String>().Utf8Value();
    for (size_t i = 0; i < kMediaKindNames.size(); ++i)
      if (s == kMediaKindNames[i]) return i;
  }
  std::string message = "kind must be one of";
  for (size_t i = 0; i < kMediaKindNames.size(); ++i)
    message += std::string(i ? ", '" : " '") + kMediaKindNames[i] + "'";
  throw Napi::TypeError::New(env, message);
}

std::shared_ptr<KindBound> NodeClient::bindKind(size_t kind, size_t maxBytes, BoundPolicy policy,
                                                Napi::Function onDrop) {
  std::shared_ptr<KindBound>& bound = kind_bounds_.at(kind);
  if (!bound) bound = std::make_shared<KindBound>();
  bound->set(maxBytes, policy);
  if (!onDrop.IsEmpty()) drop_notices_.at(kind) = Napi::Persistent(onDrop);
  CallbackSlot& slot = *mediaSlots()[kind];
  if (slot) slot->bind(bound, kind);
  return bound;
}

std::shared_ptr<FramePool> NodeClient::poolKind(Napi::Env env, size_t kind, size_t capacity) {
  std::shared_ptr<FramePool>& pool = kind_pools_.at(kind);
  if (pool) {
    pool->setCapacity(env, capacity);
    return pool;
  }
  pool = std::make_shared<FramePool>(capacity, env_state_->pooled);
  // The kind's payloads go into the Buffers given back from now on.
  if (kind_stocks_[kind]) kind_stocks_[kind]->close(env);
  CallbackSlot& slot = *mediaSlots()[kind];
  if (slot) {
    slot->usePool(pool);
    // The function in place takes its large payloads into the Buffers given
    // back, filled on the library's thread, from now on.
    if (client_) {
      std::shared_ptr<vlox::MediaMemory> memory = std::make_shared<PoolMemory>(pool, slot.get());
      // Its small payloads stay in the channel's slots.
      if (std::shared_ptr<vlox::ItemSlots> slots = slot->slots())
        memory = std::make_shared<SlotMemory>(std::move(slots), slot.get(), std::move(memory));
      client_->setMediaMemory(kMediaTypes[kind], std::move(memory));
    }
  }
  return pool;
}

std::shared_ptr<FrameStock> NodeClient::stockKind(size_t kind) {
  std::shared_ptr<FrameStock>& stock = kind_stocks_.at(kind);
  if (kind_pools_[kind]) return nullptr;
  if (!stock) stock = std::make_shared<FrameStock>();
  return stock->closed() ? nullptr : stock;
}

void NodeClient::stopStock(Napi::Env env, size_t kind) {
  std::shared_ptr<FrameStock>& stock = kind_stocks_.at(kind);
  if (!stock) stock = std::make_shared<FrameStock>();
  stock->close(env);
}

void NodeClient::closePools(Napi::Env env) {
  for (const std::shared_ptr<FramePool>& pool : kind_pools_)
    if (pool) pool->close(env);
  for (const std::shared_ptr<FrameStock>& stock : kind_stocks_)
    if (stock) stock->close(env);
}

void NodeClient::dropNoticed(Napi::Env env, size_t kind, long dropped) {
  Napi::FunctionReference& notice = drop_notices_.at(kind);
  if (!notice.IsEmpty())
    notice.Value().Call(env.Undefined(), {Napi::Number::New(env, static_cast<double>(dropped))});
}

// Raw Node-API here: the receiver may be any value, while node-addon-api's
// type-tag check takes an Object; and the prototype's methods are defined by
// one napi_define_properties call with these plain functions.
template <NodeClient::Method member>
Napi::Value NodeClient::dispatch(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (info.IsConstructCall())
    throw Napi::TypeError::New(env, "Client methods are not constructors");
  napi_value self = info.This();
  napi_valuetype type = napi_undefined;
  bool tagged = false;
  if (napi_typeof(env, self, &type) == napi_ok && type == napi_object)
    napi_check_object_type_tag(env, self, &clientTag(env), &tagged);
  if (!tagged) throw Napi::TypeError::New(env, "Illegal invocation");
  return (Unwrap(Napi::Object(env, self))->*member)(info);
}

template <NodeClient::Method member>
napi_property_descriptor NodeClient::method(Napi::Env env, const char* name) {
  napi_property_descriptor d{};
  d.utf8name = name;
  d.value = Napi::Function::New<dispatch<member>>(env, name);
  d.attributes = napi_default;
  return d;
}

Napi::Object NodeClient::init(Napi::Env env, Napi::Object exports) {
  Napi::Function ctor =
      DefineClass(env, "Client",
                  {
                      StaticMethod("initialize", &NodeClient::initialize, napi_static),
                      StaticMethod("uninitialize", &NodeClient::uninitialize, napi_static),
                  });
  // The instance methods are plain functions on the prototype, in this order.
  const napi_property_descriptor methods[] = {
      method<&NodeClient::join>(env, "join"),
      method<&NodeClient::poll>(env, "poll"),
      method<&NodeClient::release>(env, "release"),
      method<&NodeClient::uuid>(env, "uuid"),
      method<&NodeClient::streamId>(env, "streamId"),
      method<&NodeClient::enableAudio>(env, "enableAudio"),
      method<&NodeClient::enableVideo>(env, "enableVideo"),
      method<&NodeClient::enableTranscript>(env, "enableTranscript"),
      method<&NodeClient::setDeskshareParams>(env, "setDeskshareParams"),
      method<&NodeClient::setAudioParams>(env, "setAudioParams"),
      method<&NodeClient::setVideoParams>(env, "setVideoParams"),
#define VLOX_NODE_SETTER_METHOD(Kind, slot, resource, script) \
  method<&NodeClient::setOn##Kind>(env, script),
      VLOX_NODE_CALLBACK_KINDS(VLOX_NODE_SETTER_METHOD)
#undef VLOX_NODE_SETTER_METHOD
          method<&NodeClient::subscribeEvent>(env, "subscribeEvent"),
      method<&NodeClient::unsubscribeEvent>(env, "unsubscribeEvent"),
  };
  Napi::Object prototype = ctor.Get("prototype").As<Napi::Object>();
  NAPI_THROW_IF_FAILED(env, napi_define_properties(env, prototype, std::size(methods), methods),
                       exports);

  auto data = std::make_unique<ModuleData>(
      ModuleData{Napi::Persistent(ctor), std::make_shared<EnvState>(), Napi::FunctionReference(),
                 Napi::FunctionReference(),
                 Napi::Persistent(env.Global().Get("setImmediate").As<Napi::Function>()),
                 Napi::Persistent(env.Global().Get("queueMicrotask").As<Napi::Function>()),
                 Napi::Persistent(Napi::Function::New(env, pumpTurn, "deliverWaiting")),
                 Napi::Persistent(Napi::Function::New(env, pumpStep, "deliverNext")),
                 Napi::FunctionReference()});
  const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data.get()));
  data->client_tag = {kClientTagKind, address};
  data->delivery_tag = {kDeliveryTagKind, address};
  data->pinnable = pinnable(env);
  data->state->scheduler.watcher = TurnWatcher::make(env, data->state);
  // The cleanup hook owns its own hold on the state: it may run after the
  // instance data is gone.
  auto hook = env.AddCleanupHook(
      [env, state = data->state] { cleanupEnvironment(Napi::Env(env), *state); });
  if (hook.IsEmpty()) throw Napi::Error::New(env);  // the platform's reason
  env.SetInstanceData<ModuleData>(data.release());

  exports.Set("Client", ctor);
  addConstants(env, exports);
  addSetup(env, exports);
  return exports;
}

NodeClient::NodeClient(const Napi::CallbackInfo& info) : Napi::ObjectWrap<NodeClient>(info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  env_state_ = env.GetInstanceData<ModuleData>()->state;
  env_state_->clients.insert(this);
  join_state_ = std::make_shared<JoinState>();
  join_state_->client = this;
  // A constructor must not throw: the object is tied and counted already, and
  // only a constructor that returns is followed by its destructor (one that
  // throws would leave the environment's teardown a freed client to destroy).
  // The error is raised into the script instead, and `new` throws it. Tagging
  // fails once the environment is stopping (a worker terminated, or the
  // process exiting, from another thread); the untagged object has no core
  // client then, and its finalizer still runs at the teardown.
  try {
    NAPI_THROW_IF_FAILED_VOID(env, napi_type_tag_object(env, info.This(), &clientTag(env)));
    guardCore(env, [&] { client_ = std::make_unique<vlox::Client>(); });
  } catch (const Napi::Error& e) {
    e.ThrowAsJavaScriptException();
  }
}

NodeClient::~NodeClient() {
  // No delivering function runs once the core client is gone; only then may the
  // slots close their channels, as they are destroyed (callback_slot.h).
  client_.reset();
  // Channels may still deliver what was posted: into new memory from now on.
  closePools(Env());
  env_state_->clients.erase(this);
  join_state_->client = nullptr;
  join_state_->joined = false;
  // A finalizer runs no script: lanes still open send the notice as they end.
  join_state_->drain.released(Env(), false);
}

void NodeClient::startHold(Napi::Env env, uint64_t join) {
  join_state_->joined = true;
  join_state_->held_join = join;
  if (!object_held_) Ref();
  object_held_ = true;
  forEachSlot([env](CallbackSlot& slot) {
    if (slot) slot->hold(env);
  });
}

void NodeClient::endHold(Napi::Env env) {
  join_state_->joined = false;
  if (object_held_) Unref();
  object_held_ = false;
  forEachSlot([env](CallbackSlot& slot) {
    if (slot) slot->releaseLoopIfIdle(env);
  });
}

void NodeClient::leaveNoticed(Napi::Env env, uint64_t join) {
  if (join_state_->joined && join >= join_state_->held_join) endHold(env);
}

void NodeClient::dropScriptFunctions(Napi::Env env) {
  endHold(env);
  if (client_) client_->clearCallbacks();
  forEachSlot([](CallbackSlot& slot) { slot.reset(); });
  for (Napi::FunctionReference& notice : drop_notices_) notice.Reset();
  join_state_->drain.released(env, true);
  // Nothing more comes to fill them; those out with the library's threads
  // come back now that no callback is left.
  for (const std::shared_ptr<FrameStock>& stock : kind_stocks_)
    if (stock) stock->close(env, true);
}

vlox::Client& NodeClient::core() {
  if (!client_) throw Napi::Error::New(Env(), "Client is not available");
  return *client_;
}

Napi::Value NodeClient::initialize(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  // initialize(a?, n?, b?), vlox_init's three arguments: a wrong type takes
  // the default.
  std::string arg1 =
      info.Length() > 0 && info[0].IsString() ? info[0].As<Napi::String>().Utf8Value() : "";
  int arg2 = info.Length() > 1 && info[1].IsNumber() ? info[1].As<Napi::Number>().Int32Value() : 1;
  std::string arg3;
  bool hasArg3 = info.Length() > 2 && info[2].IsString();
  if (hasArg3) arg3 = info[2].As<Napi::String>().Utf8Value();
  guardCore(env, [&] { vlox::Client::initialize(arg1, arg2, hasArg3 ? arg3.c_str() : nullptr); });
  return Napi::Boolean::New(env, true);
}

Napi::Value NodeClient::uninitialize(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  vlox::Client::uninitialize();
  return Napi::Boolean::New(env, true);
}

Napi::Value NodeClient::join(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  if (info.Length() < 4) throw Napi::TypeError::New(env, "Wrong number of arguments");
  for (size_t i = 0; i < 4; ++i)
    if (!info[i].IsString()) throw Napi::TypeError::New(env, "Wrong arguments");
  // join(uuid, streamId, signature, url, n?)
  auto text = [&info](size_t i) { return info[i].As<Napi::String>().Utf8Value(); };
  const std::string uuid = text(0), streamId = text(1), signature = text(2), url = text(3);
  int n = info.Length() > 4 && info[4].IsNumber() ? info[4].As<Napi::Number>().Int32Value() : -1;
  vlox::Client& client = core();
  if (!leave_slot_) watchLeave(env);
  // Numbered before the library is called: a leave it reports from now on
  // belongs to this join. A join that fails leaves a hold it did not start to
  // end with any of these notices.
  const uint64_t attempt = ++join_state_->joins;
  guardCore(env, [&] { client.join(uuid, streamId, signature, url, n); });
  startHold(env, attempt);
  return Napi::Boolean::New(env, true);
}

Napi::Value NodeClient::poll(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  vlox::Client& client = core();
  guardCore(env, [&] { client.poll(); });
  return Napi::Boolean::New(env, true);
}

Napi::Value NodeClient::release(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  vlox::Client& client = core();
  // Released also when the library answers an error: the script functions go
  // all the same, before the error is thrown.
  try {
    guardCore(env, [&] { client.release(); });
  } catch (const Napi::Error&) {
    dropScriptFunctions(env);
    throw;
  }
  dropScriptFunctions(env);
  return Napi::Boolean::New(env, true);
}

Napi::Value NodeClient::uuid(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  return Napi::String::New(env, core().uuid());
}

Napi::Value NodeClient::streamId(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  Napi::HandleScope scope(env);
  return Napi::String::New(env, core().streamId());
}

}  // namespace vlox_node
