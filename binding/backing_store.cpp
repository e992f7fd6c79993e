// The one place the binding reaches below Node-API: Node-API has no way to
// hold an ArrayBuffer's memory apart from the script object, and only V8's
// own backing store does that (and only V8 can make an ArrayBuffer own memory
// it did not allocate and stay transferable). A napi_value is Node's handle of a V8 value
// (Node's Node-API is built on exactly this conversion); what comes out is
// checked against what Node-API said of the same ArrayBuffer, so a handle
// that were anything else pins nothing, and the pool then fills its Buffers
// on the script thread. Built without V8's headers (cmake/node.cmake), it
// holds nothing.
//
// The V8 functions called here are bound lazily, at their first call (Node
// loads addons so), and they are first called only once pinnable() found the
// Node of the build: under another Node they are never called.
#include "backing_store.h"

#ifdef VLOX_HAVE_V8
#include <node_buffer.h>
#include <node_version.h>
#include <v8.h>
#endif

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>

#include "vlox/block_pool.h"
#include "vlox/large_block_pool.h"

namespace vlox_node {

namespace {

// The memory this copy of the module made for payloads, each with a weak
// hold on the backing store that owns it. A Buffer is known as the module's
// by its backing store, not by a mark on its object: marking an object changes
// its shape, a cost on every frame. Entries whose store has died are replaced
// when their address comes back, and swept once the table has doubled. Made
// once and never destroyed: stores may be let go on any thread at any time.
struct Remembered {
  std::mutex mutex;
  std::unordered_map<const void*, std::weak_ptr<void>> stores;
  size_t sweep_at = 64;
};

Remembered& remembered() {
  static Remembered* table = new Remembered();
  return *table;
}

// process.versions.modules of this environment, or an empty string.
std::string runningAbi(napi_env env) {
  napi_value global = nullptr, process = nullptr, versions = nullptr, modules = nullptr;
  napi_valuetype type = napi_undefined;
  char text[16] = {0};
  size_t length = 0;
  if (napi_get_global(env, &global) != napi_ok ||
      napi_get_named_property(env, global, "process", &process) != napi_ok ||
      napi_typeof(env, process, &type) != napi_ok || type != napi_object ||
      napi_get_named_property(env, process, "versions", &versions) != napi_ok ||
      napi_typeof(env, versions, &type) != napi_ok || type != napi_object ||
      napi_get_named_property(env, versions, "modules", &modules) != napi_ok ||
      napi_get_value_string_utf8(env, modules, text, sizeof(text), &length) != napi_ok)
    return {};
  return std::string(text, length);
}

}  // namespace

bool pinnable(napi_env env) noexcept {
#ifndef VLOX_HAVE_V8
  (void)env;
  return false;
#else
  try {
    const napi_node_version* version = nullptr;
    if (napi_get_node_version(env, &version) != napi_ok || version == nullptr) return false;
    const auto built = [](unsigned major, const std::string& abi) {
      return major == NODE_MAJOR_VERSION && abi == std::to_string(NODE_MODULE_VERSION);
    };
    const std::string abi = runningAbi(env);
    bool pending = false;
    // An exception left pending by a property getter is not the module's.
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      napi_value ignored = nullptr;
      napi_get_and_clear_last_exception(env, &ignored);
      return false;
    }
    if (!built(version->major, abi)) return false;
    // The tests' numbers can only take the road away, never open it under
    // another Node: "MAJOR:ABI", anything else matches no build.
    if (const char* pretend = std::getenv("VLOX_TEST_NODE_ABI")) {
      const std::string text(pretend);
      const size_t colon = text.find(':');
      const auto digits = [](const std::string& t) {
        return !t.empty() && t.size() < 8 && t.find_first_not_of("0123456789") == std::string::npos;
      };
      if (colon == std::string::npos || !digits(text.substr(0, colon)) ||
          !digits(text.substr(colon + 1)))
        return false;
      return built(static_cast<unsigned>(std::stoul(text.substr(0, colon))),
                   text.substr(colon + 1));
    }
    return true;
  } catch (...) {
    return false;
  }
#endif
}

std::shared_ptr<void> pinMemory(napi_value arraybuffer, const void* data, size_t size) noexcept {
  if (arraybuffer == nullptr || data == nullptr || size == 0) return nullptr;
#ifndef VLOX_HAVE_V8
  // Built without V8's headers: nothing is held, and the pools fill on the
  // script thread.
  return nullptr;
#else
  try {
    v8::Local<v8::Value> local;
    static_assert(sizeof(local) == sizeof(void*), "a handle is one pointer");
    std::memcpy(static_cast<void*>(&local), static_cast<const void*>(&arraybuffer), sizeof(local));
    if (local.IsEmpty() || !local->IsArrayBuffer()) return nullptr;
    std::shared_ptr<v8::BackingStore> store = local.As<v8::ArrayBuffer>()->GetBackingStore();
    if (!store || store->IsShared() || store->Data() != data || store->ByteLength() != size)
      return nullptr;
    return std::static_pointer_cast<void>(std::move(store));
  } catch (...) {
    return nullptr;
  }
#endif
}

void rememberModuleMemory(napi_value arraybuffer, const void* data, size_t size) noexcept {
  std::shared_ptr<void> store = pinMemory(arraybuffer, data, size);
  if (!store) return;
  try {
    Remembered& table = remembered();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.stores[data] = store;
    if (table.stores.size() >= table.sweep_at) {
      for (auto it = table.stores.begin(); it != table.stores.end();)
        it = it->second.expired() ? table.stores.erase(it) : std::next(it);
      table.sweep_at = 2 * table.stores.size() + 64;
    }
  } catch (...) {
    // Not remembered: the memory is simply not known as the module's.
  }
  // The last hold on the store may go here, outside the table's lock.
}

bool moduleMade(const std::shared_ptr<void>& pin) noexcept {
#ifndef VLOX_HAVE_V8
  (void)pin;
  return false;
#else
  if (!pin) return false;
  const void* data = static_cast<const v8::BackingStore*>(pin.get())->Data();
  Remembered& table = remembered();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto found = table.stores.find(data);
  // The same store: one owner, not merely one address.
  return found != table.stores.end() && !found->second.owner_before(pin) &&
         !pin.owner_before(found->second);
#endif
}

#ifdef VLOX_HAVE_V8
namespace {

// Node-API's handle of a V8 value is the V8 handle (Node-API is built on
// exactly this conversion).
template <typename T>
napi_value valueOf(v8::Local<T> local) {
  napi_value value = nullptr;
  static_assert(sizeof(local) == sizeof(void*), "a handle is one pointer");
  std::memcpy(static_cast<void*>(&value), static_cast<const void*>(&local), sizeof(local));
  return value;
}

// A new ArrayBuffer over the whole of `store`, as Node-API's handle.
napi_value wholeOf(v8::Isolate* isolate, std::shared_ptr<v8::BackingStore> store) {
  return valueOf(v8::ArrayBuffer::New(isolate, std::move(store)));
}

// An ArrayBuffer whose backing store owns `data` (`size` bytes) and lets it
// go through `deleter(data, size, owner)`; null when none could be made, the
// memory then let go already.
napi_value wholeOwning(v8::Isolate* isolate, void* data, size_t size,
                       v8::BackingStore::DeleterCallback deleter, void* owner) noexcept {
  std::unique_ptr<v8::BackingStore> store;
  try {
    store = v8::ArrayBuffer::NewBackingStore(data, size, deleter, owner);
  } catch (...) {
    deleter(data, size, owner);
    return nullptr;
  }
  // From here the store owns the memory, whatever happens to the handles.
  try {
    return wholeOf(isolate, std::move(store));
  } catch (...) {
    return nullptr;
  }
}

void poolMemory(void* memory, size_t length, void* owner) {
  static_cast<vlox::BlockPool*>(owner)->giveBack(memory, length);
}

}  // namespace
#endif

napi_value bufferOfWhole(napi_value arraybuffer, size_t size) noexcept {
#ifndef VLOX_HAVE_V8
  (void)arraybuffer;
  (void)size;
  return nullptr;
#else
  if (arraybuffer == nullptr) return nullptr;
  try {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    v8::Local<v8::ArrayBuffer> whole;
    std::memcpy(static_cast<void*>(&whole), static_cast<const void*>(&arraybuffer), sizeof(whole));
    v8::Local<v8::Object> buffer;
    if (isolate == nullptr || !node::Buffer::New(isolate, whole, 0, size).ToLocal(&buffer))
      return nullptr;
    return valueOf(buffer);
  } catch (...) {
    return nullptr;
  }
#endif
}

#ifdef VLOX_HAVE_V8
namespace {

// Lets V8 look at its young generation's ArrayBuffer memory, as it does
// before every allocation of its own: memory it did not allocate (adopted)
// counts there, but only an allocation through its allocator runs the
// scavenge that frees the young dead ones. Without it, a stream of adopted
// frames is reclaimed only by mark-compacts for external memory pressure.
void letYoungGenerationCheck(v8::Isolate* isolate) noexcept {
  try {
    std::unique_ptr<v8::BackingStore> tiny = v8::ArrayBuffer::NewBackingStore(isolate, 1);
  } catch (...) {
    // No memory for one byte: the next allocation checks instead.
  }
}

void largeMemory(void* memory, size_t, void* owner) {
  static_cast<vlox::LargeBlockPool*>(owner)->giveBack(memory);
}

}  // namespace
#endif

napi_value wholeOver(const std::shared_ptr<void>& pin, size_t size) noexcept {
#ifndef VLOX_HAVE_V8
  (void)pin;
  (void)size;
  return nullptr;
#else
  try {
    v8::Isolate* isolate = v8::Isolate::GetCurrent();
    if (isolate == nullptr || !pin) return nullptr;
    std::shared_ptr<v8::BackingStore> store = std::static_pointer_cast<v8::BackingStore>(pin);
    if (store->ByteLength() != size) return nullptr;
    return wholeOf(isolate, std::move(store));
  } catch (...) {
    return nullptr;
  }
#endif
}

napi_value bufferOver(napi_env env, const std::shared_ptr<void>& pin, size_t size) noexcept {
  (void)env;
  return bufferOfWhole(wholeOver(pin, size), size);
}

napi_value adoptedWhole(void* data, size_t size) noexcept {
  vlox::LargeBlockPool& pool = vlox::LargeBlockPool::shared();
#ifndef VLOX_HAVE_V8
  (void)size;
  pool.giveBack(data);
  return nullptr;
#else
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  if (data == nullptr || size == 0 || isolate == nullptr) {
    pool.giveBack(data);
    return nullptr;
  }
  napi_value out = wholeOwning(isolate, data, size, largeMemory, &pool);
  letYoungGenerationCheck(isolate);
  return out;
#endif
}

napi_value adoptMemory(void* data, size_t size) noexcept {
  return bufferOfWhole(adoptedWhole(data, size), size);
}

napi_value pooledWhole(const void* data, size_t size) noexcept {
#ifndef VLOX_HAVE_V8
  (void)data;
  (void)size;
  return nullptr;
#else
  vlox::BlockPool& pool = vlox::BlockPool::shared();
  v8::Isolate* isolate = v8::Isolate::GetCurrent();
  if (isolate == nullptr) return nullptr;
  void* block = pool.take(size);
  if (block == nullptr) return nullptr;
  std::memcpy(block, data, size);
  return wholeOwning(isolate, block, size, poolMemory, &pool);
#endif
}

napi_value pooledCopy(const void* data, size_t size) noexcept {
  return bufferOfWhole(pooledWhole(data, size), size);
}

}  // namespace vlox_node
