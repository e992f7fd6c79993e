#include "notification_items.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "backing_store.h"
#include "node_client.h"
#include "vlox/item_slots.h"

namespace vlox_node {

namespace {

// Script values are made with raw Node-API, one checked call each and no
// wrapper object, on the path every notification takes; objects are defined
// with own data properties, which node-addon-api's Set (an assignment) is not.
void check(Napi::Env env, napi_status status) {
  if (status != napi_ok) throw Napi::Error::New(env);
}

napi_value string(Napi::Env env, const std::string& s) {
  napi_value v;
  check(env, napi_create_string_utf8(env, s.data(), s.size(), &v));
  return v;
}

napi_value number(Napi::Env env, double d) {
  napi_value v;
  check(env, napi_create_double(env, d, &v));
  return v;
}

napi_value boolean(Napi::Env env, bool b) {
  napi_value v;
  check(env, napi_get_boolean(env, b, &v));
  return v;
}

// A plain object whose keys are own data properties, defined in order: an
// accessor of the same name on Object.prototype is never invoked.
template <size_t N>
napi_value plainObject(Napi::Env env, const char* const (&keys)[N], const napi_value (&values)[N]) {
  napi_value v;
  check(env, napi_create_object(env, &v));
  napi_property_descriptor properties[N] = {};
  for (size_t i = 0; i < N; ++i) {
    properties[i].utf8name = keys[i];
    properties[i].value = values[i];
    properties[i].attributes = napi_default_jsproperty;
  }
  check(env, napi_define_properties(env, v, N, properties));
  return v;
}

}  // namespace

void Item::call(Napi::Env env, Napi::Function fn, size_t argc, const napi_value* argv) {
  napi_value undefined;
  check(env, napi_get_undefined(env, &undefined));
  napi_value result;
  if (facts == nullptr) {
    check(env, napi_call_function(env, undefined, fn, argc, argv, &result));
    return;
  }
  callWithFacts(env, fn, argc, argv, nullptr);
}

bool Item::callWithHeapBuffer(Napi::Env env, Napi::Function fn, const unsigned char* data,
                              size_t size, const std::string& name, napi_value (&rest)[4]) {
  HeapBuffers& heap = env.GetInstanceData<ModuleData>()->heap_buffers;
  if (size > HeapBuffers::kLargest || !heap.ready()) return false;
  std::memcpy(heap.staging(), data, size);
  napi_value caller = heap.caller(env, facts != nullptr);
  const bool kept = heap.keepName(name);
  try {
    // The callers keep the name they were last given (heap_buffers.h).
    if (kept)
      check(env, napi_get_undefined(env, &rest[2]));
    else
      rest[2] = string(env, name);
    if (facts != nullptr) {
      callWithFacts(env, caller, 4, rest, fn);
      return true;
    }
    napi_value undefined, result;
    check(env, napi_get_undefined(env, &undefined));
    const napi_value all[] = {fn, rest[0], rest[1], rest[2], rest[3]};
    check(env, napi_call_function(env, undefined, caller, 5, all, &result));
  } catch (...) {
    heap.forgetName();
    throw;
  }
  return true;
}

void Item::callWithFacts(Napi::Env env, napi_value target, size_t argc, const napi_value* argv,
                         napi_value first) {
  constexpr size_t kMostArguments = 5;  // a media item's
  napi_value all[kMostArguments + 4];
  if (argc > kMostArguments + 1) throw Napi::Error::New(env, "too many arguments");
  // A payload's whole ArrayBuffer (wholeArguments()) goes after the facts.
  const size_t own = std::min(argc, kMostArguments);
  size_t n = 0;
  if (first != nullptr) all[n++] = first;
  std::copy(argv, argv + own, all + n);
  n += own;
  all[n++] = number(env, static_cast<double>(sequence));
  all[n++] = number(env, static_cast<double>(facts->dropped_before));
  if (argc > own) all[n++] = argv[own];
  napi_value undefined, result;
  check(env, napi_get_undefined(env, &undefined));
  check(env, napi_call_function(env, undefined, target, n, all, &result));
  bool rest = false;
  if (napi_get_value_bool(env, result, &rest) == napi_ok) {
    facts->rest = rest;
    return;
  }
  napi_valuetype type = napi_undefined;
  facts->pace = napi_typeof(env, result, &type) == napi_ok && type == napi_null;
}

void CodeItem::deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>&, FramePool*) {
  napi_value argv[] = {number(env, code_)};
  call(env, fn, 1, argv);
}

SessionItem::SessionItem(int event, const vlox::Session& s)
    : event_(event),
      session_id_(s.sessionId()),
      stream_id_(s.streamId()),
      meeting_id_(s.meetingId()),
      stat_time_(s.statTime()),
      status_(s.status()) {}

void SessionItem::deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>&, FramePool*) {
  static const char* const kKeys[] = {"sessionId", "streamId", "meetingId", "statTime",
                                      "status",    "isActive", "isPaused"};
  napi_value session =
      plainObject(env, kKeys,
                  {string(env, session_id_), string(env, stream_id_), string(env, meeting_id_),
                   number(env, stat_time_), number(env, status_), boolean(env, status_ == 0),
                   boolean(env, status_ == 1)});
  napi_value argv[] = {number(env, event_), session};
  call(env, fn, 2, argv);
}

void UserItem::deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>&, FramePool*) {
  static const char* const kKeys[] = {"id", "name"};
  napi_value participant = plainObject(env, kKeys, {number(env, id_), string(env, name_)});
  napi_value argv[] = {number(env, event_), participant};
  call(env, fn, 2, argv);
}

void TextItem::deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>&, FramePool*) {
  napi_value argv[] = {string(env, text_)};
  call(env, fn, 1, argv);
}

namespace {

// Whether the item's function makes a payload's Buffer in script over the
// whole ArrayBuffer it is given: the loader's media caller (script_helpers.h),
// or a delivery function (one given facts) marked so (internal_object.h).
bool takesWhole(Napi::Env env, const Item& item) {
  return item.facts == nullptr ? env.GetInstanceData<ModuleData>()->whole_buffers
                               : item.facts->whole;
}

// The arguments of a payload that goes as the whole ArrayBuffer `whole` of
// its Buffer: no Buffer first, the ArrayBuffer last (after a delivery
// function's facts, Item::call()). Answers their count.
size_t wholeArguments(Napi::Env env, napi_value whole, napi_value (&argv)[6]) {
  check(env, napi_get_undefined(env, &argv[0]));
  argv[5] = whole;
  return 6;
}

// A copy the script owns; from FramePool::kMinBytes on, one a pool may fill
// on the library's thread once it is given back (the module's own memory).
napi_value ownedCopy(Napi::Env env, const unsigned char* data, size_t size, FramePool* pool) {
  napi_value buffer = pool != nullptr ? pool->fill(env, data, size) : nullptr;
  if (buffer != nullptr) return buffer;
  void* ignored;
  check(env, napi_create_buffer_copy(env, size, data, &ignored, &buffer));
  if (size >= FramePool::kMinBytes) markModuleMemory(env, buffer);
  return buffer;
}

}  // namespace

void MediaItem::deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>&, FramePool* pool) {
  napi_value argv[6];
  size_t argc = 5;
  argv[1] = number(env, static_cast<double>(payloadBytes()));
  argv[2] = number(env, static_cast<double>(timestamp_));
  argv[3] = nullptr;  // made below unless the heap's callers take the name
  argv[4] = number(env, user_id_);
  if (filled_ || given_) {
    // Filled on the library's thread: handed over as it is. A Buffer made
    // ahead is the module's own memory: given back, a pool may fill it on the
    // library's thread too.
    const bool ahead = static_cast<bool>(filled_);
    bool whole = takesWhole(env, *this);
    napi_value value = ahead ? filled_.take(env, whole) : given_.take(env, whole);
    if (value == nullptr) throw Napi::Error::New(env);
    if (ahead) markModuleMemory(env, value, whole);
    argc = whole ? wholeArguments(env, value, argv) : 5;
    if (!whole) argv[0] = value;
  } else {
    // A Buffer given back to the kind's pool first, else one on the engine's
    // heap for the smallest payloads.
    argv[0] = pool != nullptr ? pool->fill(env, payload_.data(), payload_.size()) : nullptr;
    if (argv[0] == nullptr) {
      napi_value rest[] = {argv[1], argv[2], nullptr, argv[4]};
      if (callWithHeapBuffer(env, fn, payload_.data(), payload_.size(), name_, rest)) return;
      argv[0] = ownedCopy(env, payload_.data(), payload_.size(), nullptr);
    }
  }
  argv[3] = string(env, name_);
  call(env, fn, argc, argv);
}

namespace {

vlox::ItemSlots::Header* slotOf(const void* item) {
  return static_cast<vlox::ItemSlots::Header*>(const_cast<void*>(item)) - 1;
}

}  // namespace

void SlotMediaItem::operator delete(void* p) noexcept {
  if (p == nullptr) return;
  vlox::ItemSlots::Header* slot = slotOf(p);
  slot->slots->giveBack(slot);
}

void SlotMediaItem::deliver(Napi::Env env, Napi::Function fn, std::unique_ptr<Item>&,
                            FramePool* pool) {
  vlox::ItemSlots::Header* slot = slotOf(this);
  const unsigned char* data = slot->slots->payloadOf(slot);
  napi_value argv[6];
  size_t argc = 5;
  argv[1] = number(env, static_cast<double>(size_));
  argv[2] = number(env, static_cast<double>(timestamp_));
  argv[4] = number(env, user_id_);
  // A Buffer given back to the kind's pool first, else one on the engine's
  // heap for the smallest payloads.
  argv[0] = pool != nullptr ? pool->fill(env, data, size_) : nullptr;
  if (argv[0] == nullptr) {
    napi_value rest[] = {argv[1], argv[2], nullptr, argv[4]};
    if (callWithHeapBuffer(env, fn, data, size_, name_, rest)) return;
    // Without a frame pool, and under the Node of the build, the Buffer's
    // memory comes from the process's block pool.
    if (pool == nullptr && env.GetInstanceData<ModuleData>()->pinnable) {
      if (!takesWhole(env, *this))
        argv[0] = pooledCopy(data, size_);
      else if (napi_value whole = pooledWhole(data, size_))
        argc = wholeArguments(env, whole, argv);
    }
    if (argc == 5 && argv[0] == nullptr) argv[0] = ownedCopy(env, data, size_, nullptr);
  }
  argv[3] = string(env, name_);
  call(env, fn, argc, argv);
}

}  // namespace vlox_node
