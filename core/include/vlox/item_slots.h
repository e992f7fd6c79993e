// Reusable memory for the items of small media payloads of one binding
// channel: each slot holds one queued item object and its payload bytes in
// one block, which goes back to the slots once the item is delivered, instead
// of to the C library's allocator. A payload allocated on the library's thread and freed on
// the script thread lands in the library thread's malloc arena: in a flood
// both threads take that arena's lock for every item, and sleep on it. Here
// nothing of an item is allocated or freed per item.
//
// Slots come in size classes (kSmallest to kLargest payload bytes, doubling)
// and are made in chunks as they are needed, up to kMaxBytes in all; a payload
// that finds none (larger, or the slots exhausted) takes the plain way, a
// vector of its own. Free of Node-API, so that it is tested on its own under
// ThreadSanitizer.
//
// Threads: take() runs on the library's threads, under a lock that only they
// take, from a list refilled in one step from the slots given back. A slot
// given back on the script thread (nearly all of them) goes to a list of that
// thread's own, handed over in one step every kBatch slots, or every quarter
// of the slots made while they are fewer, so that a batch held back never
// makes the library's thread make more; elsewhere
// (an item dropped on the library's thread) under the lock of the list given
// back. Once every slot is back and the slots hold more than kKeepBytes, the
// chunks are let go (trim()): the channel trims once its deliveries have
// emptied its queue, so that a burst's chunks do not outlive it.
//
// The last owner may go on any thread, while the making thread gives slots
// back: it stops the batching under the locks, in the one atomic word that
// counts the making thread's list, and the making thread counts a slot there
// only while batching is on.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "vlox/bounded_queue.h"

namespace vlox {

class ItemSlots {
 public:
  static constexpr size_t kSmallest = 64;
  static constexpr size_t kLargest = 2048;
  static constexpr size_t kClasses = 6;  // 64, 128, ..., 2048
  static constexpr size_t kBatch = 64;
  static constexpr size_t kMaxBytes = 64 * 1024 * 1024;
  static constexpr size_t kKeepBytes = 256 * 1024;

  // What precedes the item in its slot; `slots` is null for an item on the heap.
  struct alignas(16) Header {
    ItemSlots* slots;
    Header* next;
    size_t cls;
  };

  // `item_bytes`: the size of the item object a slot holds before its payload;
  // `max_bytes`: the most the chunks may hold. The calling thread is the one
  // whose slots given back are handed over in batches. The slots stay until
  // their last owner is gone and every slot taken is given back: an item may
  // outlive whatever made it (a thread-safe function frees what it still
  // holds after its finalizer).
  static std::shared_ptr<ItemSlots> make(size_t item_bytes, size_t max_bytes = kMaxBytes);
  ItemSlots(const ItemSlots&) = delete;
  ItemSlots& operator=(const ItemSlots&) = delete;

  // The making thread, before it lets the slots go: its slots given back from
  // now on go straight back, under the lock.
  void stopBatching() noexcept;
  // Any thread: a slot whose payload area holds `size` bytes, or null.
  Header* take(size_t size) noexcept;
  // Any thread: `slot` is free again.
  void giveBack(Header* slot) noexcept;
  // Where a slot's item object and payload bytes are.
  static void* itemOf(Header* slot) { return slot + 1; }
  unsigned char* payloadOf(Header* slot) const {
    return static_cast<unsigned char*>(itemOf(slot)) + item_bytes_;
  }
  // The slot of a payload area take() gave.
  Header* slotOf(unsigned char* payload) const {
    return reinterpret_cast<Header*>(payload - item_bytes_) - 1;
  }
  // The slot whose payload area starts at `payload`, if one of these slots.
  Header* slotOfPayload(const unsigned char* payload) const noexcept;
  // The making thread, while it owns the slots: the slots given back on it are
  // handed over, and the chunks let go when every slot is back and they hold
  // more than kKeepBytes.
  void trim() noexcept;

  // Figures for tests: the bytes of the chunks, and the slots not given back.
  size_t chunkBytes() const { return chunk_bytes_.load(std::memory_order_relaxed); }
  size_t inUse() const noexcept;

 private:
  struct List {
    Header* head = nullptr;
    Header* tail = nullptr;
    size_t count = 0;
    void push(Header* slot);
    Header* pop();
    void splice(List& other);  // moves all of other to the front
  };
  struct Chunk {
    unsigned char* memory;
    size_t bytes;
    size_t cls;
  };
  ItemSlots(size_t item_bytes, size_t max_bytes);
  ~ItemSlots();
  // The last owner is gone: deleted now, or by the last slot given back.
  void ownerGone() noexcept;
  static size_t classOf(size_t size);
  size_t slotBytes(size_t cls) const;
  bool grow(size_t cls) noexcept;  // under take_lock_
  // The making thread: keeps `slot` in local_, unless its batch is full or
  // batching has stopped.
  bool keepLocal(Header* slot) noexcept;
  void handOverLocked() noexcept;  // the making thread, under returned_lock_
  void trimLocked() noexcept;      // the making thread, under both locks
  size_t inUseLocked() const;      // under both locks

  const size_t item_bytes_;
  const size_t max_bytes_;
  const std::thread::id script_thread_;
  // The library's threads: slots to take, and the chunks made.
  alignas(64) mutable ShortLock take_lock_;
  std::array<List, kClasses> take_;
  std::vector<Chunk> chunks_;
  size_t slots_made_ = 0;
  std::atomic<size_t> chunk_bytes_{0};
  std::atomic<size_t> made_{0};  // slots_made_, for the making thread's batches
  // Slots given back and not yet taken into take_.
  alignas(64) mutable ShortLock returned_lock_;
  std::array<List, kClasses> returned_;
  bool orphan_ = false;  // no owner is left (under both locks)
  // The making thread: slots given back on it, not yet handed over, and
  // their count, with kStopped once batching has stopped. Only the making
  // thread adds to the count, and it adds a slot only while batching is on;
  // other threads read it under both locks, and stop batching there.
  static constexpr size_t kStopped = ~(~size_t{0} >> 1);
  alignas(64) std::array<List, kClasses> local_;
  std::atomic<size_t> local_state_{0};
};

}  // namespace vlox
