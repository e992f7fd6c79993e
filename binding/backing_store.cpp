// The one place the binding reaches below Node-API: Node-API has no way to
// hold an ArrayBuffer's memory apart from the script object, and only V8's
// own backing store does that. A napi_value is Node's handle of a V8 value
// (Node's Node-API is built on exactly this conversion); what comes out is
// checked against what Node-API said of the same ArrayBuffer, so a handle
// that were anything else pins nothing, and the pool then fills its Buffers
// on the script thread. Built without V8's headers (cmake/node.cmake), it
// holds nothing.
#include "backing_store.h"

#ifdef VLOX_HAVE_V8
#include <v8.h>
#endif

#include <cstring>

namespace vlox_node {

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
    void* start = store->Data();
    return std::shared_ptr<void>(std::move(store), start);
  } catch (...) {
    return nullptr;
  }
#endif
}

}  // namespace vlox_node
