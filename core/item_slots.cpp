/*
 * Hands out memory slots, each with a header, an item and a payload area whose capacity doubles
 * from one size class to the next. take() pops from take_, refills it from returned_ when empty,
 * and carves a new chunk when both are. giveBack() puts a slot into returned_, or, on the thread
 * that made the object, into a local batch that is handed over in one go. Code that holds both
 * locks takes take_lock_ before returned_lock_. The object deletes itself once its owner has gone
 * and no slot is in use.
 */
#include "vlox/item_slots.h"

#include <mutex>
#include <new>

namespace vlox {

namespace {

// Slots per chunk: few at first (a paced kind needs a handful), more as the
// kind's backlog grows.
constexpr size_t kFirstChunk = 8;
constexpr size_t kLargestChunk = 1024;

// Rounds up to a multiple of `to`, which must not be 0: roundUp(65, 64) is (65 + 63) / 64 * 64 =
// 128.
size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

void ItemSlots::List::push(Header* slot) {
  slot->next = head;
  head = slot;
  if (tail == nullptr) tail = slot;
  ++count;
}

ItemSlots::Header* ItemSlots::List::pop() {
  Header* slot = head;
  if (slot == nullptr) return nullptr;
  head = slot->next;
  // A stale tail would make push() skip setting it, and a later splice() would link through a slot
  // already handed out.
  if (head == nullptr) tail = nullptr;
  --count;
  return slot;
}

// Puts the whole of `other` in front in constant time, whatever its length, and leaves it empty,
// so no slot is on two lists.
void ItemSlots::List::splice(List& other) {
  if (other.head == nullptr) return;
  other.tail->next = head;
  if (tail == nullptr) tail = other.tail;
  head = other.head;
  count += other.count;
  other = List{};
}

// The deleter calls ownerGone() instead of deleting, because slots may still be out when the last
// shared_ptr goes.
std::shared_ptr<ItemSlots> ItemSlots::make(size_t item_bytes, size_t max_bytes) {
  return std::shared_ptr<ItemSlots>(new ItemSlots(item_bytes, max_bytes),
                                    [](ItemSlots* slots) { slots->ownerGone(); });
}

ItemSlots::ItemSlots(size_t item_bytes, size_t max_bytes)
    : item_bytes_(roundUp(item_bytes, alignof(std::max_align_t))),
      max_bytes_(max_bytes),
      script_thread_(std::this_thread::get_id()) {}

ItemSlots::~ItemSlots() {
  for (const Chunk& chunk : chunks_) ::operator delete (chunk.memory, std::align_val_t{64});
}

// The first class whose capacity holds `size`: 3 * kSmallest passes kSmallest and 2 * kSmallest
// and ends at class 2. take() has already refused sizes above kLargest.
size_t ItemSlots::classOf(size_t size) {
  size_t cls = 0;
  for (size_t capacity = kSmallest; capacity < size; capacity *= 2) ++cls;
  return cls;
}

// A multiple of 64, so that in a chunk aligned to 64 each slot starts on such a boundary too.
size_t ItemSlots::slotBytes(size_t cls) const {
  return roundUp(sizeof(Header) + item_bytes_ + (kSmallest << cls), 64);
}

// Needs take_lock_. On failure the lists and counters are as before, and take() returns null.
bool ItemSlots::grow(size_t cls) noexcept {
  const size_t made = chunk_bytes_.load(std::memory_order_relaxed);
  size_t count = kFirstChunk;
  // Doubles once per chunk the class already has: with two chunks the next one gets 8 * 2 * 2 = 32
  // slots.
  for (const Chunk& chunk : chunks_)
    if (chunk.cls == cls && count < kLargestChunk) count *= 2;
  const size_t each = slotBytes(cls);
  if (made + count * each > max_bytes_) {
    // The last chunk may be smaller, down to one slot.
    count = made + each <= max_bytes_ ? (max_bytes_ - made) / each : 0;
    if (count == 0) return false;
  }
  unsigned char* memory = nullptr;
  try {
    // Room in the vector comes first, so the push_back below cannot throw and lose the new memory.
    chunks_.reserve(chunks_.size() + 1);
    memory = static_cast<unsigned char*>(::operator new (count* each, std::align_val_t{64}));
  } catch (...) {
    return false;
  }
  chunks_.push_back({memory, count * each, cls});
  // Pushed from last to first, so that pop() gives the slots out in rising address order.
  for (size_t i = count; i-- > 0;) {
    auto* slot = new (memory + i * each) Header{this, nullptr, cls};
    take_[cls].push(slot);
  }
  slots_made_ += count;
  // A copy of slots_made_ that keepLocal() can read without a lock.
  made_.store(slots_made_, std::memory_order_relaxed);
  chunk_bytes_.store(made + count * each, std::memory_order_relaxed);
  return true;
}

ItemSlots::Header* ItemSlots::take(size_t size) noexcept {
  if (size == 0 || size > kLargest) return nullptr;
  const size_t cls = classOf(size);
  std::lock_guard<ShortLock> lock(take_lock_);
  List& list = take_[cls];
  if (list.head == nullptr) {
    std::lock_guard<ShortLock> returned(returned_lock_);
    list.splice(returned_[cls]);
  }
  if (list.head == nullptr && !grow(cls)) return nullptr;
  return list.pop();
}

// giveBack() calls this on the making thread alone. False means the slot is not in the batch and
// still has to go back under the locks.
bool ItemSlots::keepLocal(Header* slot) noexcept {
  size_t state = local_state_.load(std::memory_order_relaxed);
  if ((state & kStopped) != 0) return false;
  // A full batch is handed over under the locks, with this slot.
  const size_t made = made_.load(std::memory_order_relaxed);
  // take() does not see batched slots, so the batch stays below a quarter of those made: with 8
  // made, a second slot is refused because 2 * 4 >= 8.
  if (state + 1 >= kBatch || (state + 1) * 4 >= made) return false;
  List& list = local_[slot->cls];
  list.push(slot);
  // Counted only while batching is on: once another thread has stopped it
  // (ownerGone), the slot goes back under the locks. Counted, the slot may be
  // the last one, and the slots gone at once: nothing of them is touched after.
  if (local_state_.compare_exchange_strong(state, state + 1, std::memory_order_release,
                                           std::memory_order_relaxed))
    return true;
  // The slot pushed above is still at the head, so this takes back exactly that one.
  list.pop();
  return false;
}

void ItemSlots::giveBack(Header* slot) noexcept {
  const bool script = std::this_thread::get_id() == script_thread_;
  if (script && keepLocal(slot)) return;
  bool last = false;
  {
    std::lock_guard<ShortLock> take(take_lock_);
    std::lock_guard<ShortLock> returned(returned_lock_);
    returned_[slot->cls].push(slot);
    if (script) handOverLocked();
    // Decided under both locks but acted on after they are released, since the locks are members
    // of the object being deleted.
    last = orphan_ && inUseLocked() == 0;
    if (script && !last) trimLocked();
  }
  if (last) delete this;
}

// Does nothing on other threads; there ownerGone() sets the flag itself and leaves local_ alone.
void ItemSlots::stopBatching() noexcept {
  if (std::this_thread::get_id() != script_thread_) return;
  std::lock_guard<ShortLock> lock(returned_lock_);
  handOverLocked();
  local_state_.store(kStopped, std::memory_order_relaxed);
}

void ItemSlots::ownerGone() noexcept {
  stopBatching();
  bool last = false;
  {
    std::lock_guard<ShortLock> take(take_lock_);
    std::lock_guard<ShortLock> returned(returned_lock_);
    orphan_ = true;
    // On another thread, the making thread may be giving slots back meanwhile:
    // those it has counted are back, the others go back under the locks.
    local_state_.fetch_or(kStopped, std::memory_order_acq_rel);
    last = inUseLocked() == 0;
  }
  if (last) delete this;
}

// Needs returned_lock_. Once stopped, a batch stays in local_, where inUseLocked() still counts it
// as free.
void ItemSlots::handOverLocked() noexcept {
  const size_t state = local_state_.load(std::memory_order_relaxed);
  if (state == 0 || (state & kStopped) != 0) return;
  for (size_t cls = 0; cls < kClasses; ++cls) returned_[cls].splice(local_[cls]);
  local_state_.store(0, std::memory_order_relaxed);
}

ItemSlots::Header* ItemSlots::slotOfPayload(const unsigned char* payload) const noexcept {
  std::lock_guard<ShortLock> lock(take_lock_);
  for (const Chunk& chunk : chunks_) {
    if (payload < chunk.memory || payload >= chunk.memory + chunk.bytes) continue;
    const size_t each = slotBytes(chunk.cls);
    // The division rounds down to the start of the slot; a pointer into the middle of a payload
    // then fails the comparison and gives null.
    auto* slot = reinterpret_cast<Header*>(chunk.memory + (payload - chunk.memory) / each * each);
    return payloadOf(slot) == payload ? slot : nullptr;
  }
  return nullptr;
}

// Needs both locks. With 24 slots made, 3 batched, 10 in take_ and 6 in returned_, 5 are in use.
// The acquire load pairs with the release in keepLocal().
size_t ItemSlots::inUseLocked() const {
  size_t free = local_state_.load(std::memory_order_acquire) & ~kStopped;
  for (size_t cls = 0; cls < kClasses; ++cls) free += take_[cls].count + returned_[cls].count;
  return slots_made_ - free;
}

size_t ItemSlots::inUse() const noexcept {
  std::lock_guard<ShortLock> take(take_lock_);
  std::lock_guard<ShortLock> returned(returned_lock_);
  return inUseLocked();
}

void ItemSlots::trim() noexcept {
  if ((local_state_.load(std::memory_order_relaxed) & ~kStopped) != 0) {
    std::lock_guard<ShortLock> lock(returned_lock_);
    handOverLocked();
  }
  if (chunk_bytes_.load(std::memory_order_relaxed) <= kKeepBytes) return;
  std::lock_guard<ShortLock> take(take_lock_);
  std::lock_guard<ShortLock> returned(returned_lock_);
  trimLocked();
}

// Frees all chunks or none: the free lists run through the chunks' own memory, so they are reset
// with them. The next grow() starts again at kFirstChunk. Both callers hand the local batch over
// first.
void ItemSlots::trimLocked() noexcept {
  if (orphan_ || chunk_bytes_.load(std::memory_order_relaxed) <= kKeepBytes) return;
  if (inUseLocked() != 0) return;
  for (const Chunk& chunk : chunks_) ::operator delete (chunk.memory, std::align_val_t{64});
  chunks_.clear();
  take_ = {};
  returned_ = {};
  slots_made_ = 0;
  made_.store(0, std::memory_order_relaxed);
  chunk_bytes_.store(0, std::memory_order_relaxed);
}

}  // namespace vlox
