// Buffers of the smallest media payloads, made by the loader's script on the
// script engine's own heap (lib/native-internal.js, makeHeapBuffers). A typed
// array of up to kLargest bytes lives within the heap: nothing of it is
// allocated outside the heap, accounted as external memory or swept on
// another thread once it dies, which is most of what a Buffer made from native
// code costs the script thread. It is still a Buffer of its own, the whole of
// its ArrayBuffer (made the first time it is asked for), kept and transferred
// as any other.
//
// The payload is copied into a staging area of the environment's, which the
// loader's caller copies into the new Buffer before it calls the script
// function: nothing runs between the two copies. Without the loader (a script
// that requires vlox.node itself) there is none, and the Buffers are made
// natively.
//
// The callers also keep the user name of the last call, so that a stream of
// one participant's payloads makes its name's string once, not per payload: a
// call whose name is the one the callers keep passes undefined in its place.
// The name is kept as the call starts, before the script function runs (a
// delivery it might make from inside comes after it), and forgotten on both
// sides' terms when a call fails, at whatever point: the next call then
// passes its name again.
#pragma once

#include <napi.h>

#include <cstddef>
#include <string>

namespace vlox_node {

class HeapBuffers {
 public:
  // The largest payload whose Buffer the engine keeps within its heap.
  static constexpr size_t kLargest = 64;

  // Script thread, at setup: makes the staging area and, with the loader's
  // heapBuffers(staging) from `helpers` (when it has one), its callers.
  void setUp(Napi::Env env, Napi::Object helpers);
  // Whether the loader's callers are there.
  bool ready() const { return staging_ != nullptr; }
  // Script thread, where ready(): the staging area, kLargest bytes.
  unsigned char* staging() const { return staging_; }
  // Script thread, where ready(): the caller that takes the script function
  // first and then the kind's arguments after the data, those of a media
  // caller's (data, length, timestamp, userName, userId), or with `facts`
  // those of a delivery function's (internal_object.h): the stamp and the
  // drops after them, and its answer.
  napi_value caller(napi_env env, bool facts) const;
  // Script thread, where ready(), for a call about to be made with `name`:
  // whether the callers keep it already (pass undefined); else it is kept
  // from now on (pass its string).
  bool keepName(const std::string& name) noexcept;
  // A call through the callers failed: the next passes its name.
  void forgetName() { named_ = false; }

 private:
  Napi::Reference<Napi::ArrayBuffer> area_;
  Napi::FunctionReference media_;
  Napi::FunctionReference delivery_;
  unsigned char* staging_ = nullptr;
  std::string name_;  // the name the callers keep, where named_
  bool named_ = false;
};

}  // namespace vlox_node
