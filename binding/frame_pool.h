// Buffers a script has given back for the media of one kind of one client.
// A later payload of the same size is copied into one of them instead of into
// new memory, so that a steady stream of frames faults no fresh pages in. A
// Buffer is taken in only when it is the whole of its ArrayBuffer and still
// attached, and only once: the script promises, by giving it back, that it no
// longer reads it. Once means once over all the pools of the environment: a
// Buffer held by one pool is refused by every other, so no two payloads are
// ever copied into one Buffer. A Buffer transferred after it was given back is
// dropped when it is found detached. Script thread only.
#pragma once

#include <napi.h>

#include <cstddef>
#include <memory>
#include <unordered_set>
#include <vector>

namespace vlox_node {

// The memory of every Buffer that some pool of one environment holds now.
using PooledMemory = std::unordered_set<const void*>;

class FramePool {
 public:
  // `pooled`: the environment's, shared by all its pools.
  FramePool(size_t capacity, std::shared_ptr<PooledMemory> pooled)
      : capacity_(capacity), pooled_(std::move(pooled)) {}
  FramePool(const FramePool&) = delete;
  FramePool& operator=(const FramePool&) = delete;
  // The references are given back by clear(), on the script thread; a pool
  // destroyed without it (its environment is gone) lets them be.
  ~FramePool() = default;

  // Takes `value` in. Answers false, keeping nothing, when it is not a whole,
  // attached, non-empty Buffer over an ArrayBuffer, when a pool of the
  // environment holds its memory already, or when the pool is full or closed.
  bool give(napi_env env, napi_value value);
  // A pooled Buffer of exactly `size` bytes with `data` copied into it, or
  // null when the pool has none.
  napi_value fill(napi_env env, const void* data, size_t size);
  size_t size() const { return entries_.size(); }
  void setCapacity(napi_env env, size_t capacity);
  // Lets every Buffer go; the pool takes none any more.
  void close(napi_env env);

 private:
  struct Entry {
    napi_ref ref;
    void* data;
    size_t size;
  };
  void drop(napi_env env, size_t index);

  std::vector<Entry> entries_;
  size_t capacity_;
  std::shared_ptr<PooledMemory> pooled_;
  bool closed_ = false;
};

// The internal object's framePool (internal_object.h):
//   (client, kind, capacity) => { give(buffer), size() }
// kind 'audio' | 'video' | 'deskshare' | 'transcript', capacity a positive
// integer: the most Buffers kept. From then on the client's payloads of that
// kind are copied into Buffers given back with give() when one of their size
// is there. give() answers whether the Buffer was taken in; size() the
// Buffers kept now. A second call for the same kind changes the capacity of
// the same pool.
Napi::Function framePoolFunction(Napi::Env env);

}  // namespace vlox_node
