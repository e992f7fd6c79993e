// The queue a binding's channel keeps once its kind has a bound: items the library's
// thread has made and the script thread has not delivered yet, bounded in
// payload bytes, with a policy for an item that does not fit. The library's
// thread never waits for room, and never for the script thread: it holds the
// queue's small mutex only to add or drop items. Free of Node-API, so that it is
// tested on its own under ThreadSanitizer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

namespace vlox {

// The policies of the meeting layer's consumer queues one level up
// (lib/meeting/queue.js says why both levels exist), in the order of their
// names in binding/kind_bounds.cpp.
enum class BoundPolicy : int { DropOldest = 0, DropNewest = 1, Error = 2 };

// The bound of one kind of one client, shared by the kind's channels, and the
// figures the script reads. Bound and figures are atomics: the library's thread
// reads the bound and updates the figures of every channel of the kind.
struct KindBound {
  std::atomic<size_t> max_bytes{std::numeric_limits<size_t>::max()};
  std::atomic<int> policy{static_cast<int>(BoundPolicy::DropOldest)};
  std::atomic<long> dropped{0};         // items dropped, in all
  std::atomic<long> queued{0};          // items queued now
  std::atomic<size_t> queued_bytes{0};  // their payload bytes
  // Script thread only, on a cache line of its own (the library's thread reads
  // the bound for every item): the turn of the event loop (the binding's count)
  // whose rest the kind sits out, its consumers being far enough behind.
  alignas(64) uint64_t rest_turn = ~uint64_t{0};

  void set(size_t maxBytes, BoundPolicy p) {
    max_bytes.store(maxBytes, std::memory_order_relaxed);
    policy.store(static_cast<int>(p), std::memory_order_relaxed);
  }
  // Whether the queue is less than half full, so that the kind may rest a turn
  // without its next items being dropped for it.
  bool roomToRest() const {
    const size_t max = max_bytes.load(std::memory_order_relaxed);
    return queued_bytes.load(std::memory_order_relaxed) <= (max - 1) / 2;
  }
};

// The queue's lock. Both threads hold it only to add or take one item, so a
// thread that finds it taken gets it within a few hundred nanoseconds: it tries
// again for a while before it sleeps, instead of sleeping at once and having
// the other thread wake it with a system call, as a flood of items would make
// it do for nearly every item.
class ShortLock {
 public:
  void lock() {
    for (int i = 0; i < kTries; ++i) {
      if (mutex_.try_lock()) return;
      pause();
    }
    mutex_.lock();
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  static constexpr int kTries = 64;
  static void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  std::mutex mutex_;
};

template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(KindBound& bound) : bound_(bound) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Library thread. Adds `item` of `bytes` payload bytes, or drops it or older
  // items as the policy says ('drop-oldest' keeps an item larger than the whole
  // bound alone). Answers true when the caller must post a wake-up: the queue
  // had none outstanding, and it holds an item or a drop not yet reported.
  bool push(T item, size_t bytes) {
    const size_t max = bound_.max_bytes.load(std::memory_order_relaxed);
    const auto policy = static_cast<BoundPolicy>(bound_.policy.load(std::memory_order_relaxed));
    std::deque<Entry> gone;  // freed once the mutex is let go
    bool wake = false;
    {
      std::lock_guard<ShortLock> lock(mutex_);
      if (!fits(bytes, max)) {
        if (policy != BoundPolicy::DropOldest) {
          // The arriving item's place is behind every item queued: the item
          // pushed next reports the drop, or, if none comes, a take once the
          // queue is empty.
          bound_.dropped.fetch_add(1, std::memory_order_relaxed);
          ++(items_.empty() ? unreported_ : behind_);
          gone.push_back(Entry{std::move(item), bytes, 0});
          // A drop is reported even when no item follows it: a wake-up of its
          // own when none is outstanding.
          wake = !wake_;
          wake_ = true;
          return wake;
        }
        while (!items_.empty() && !fits(bytes, max)) {
          gone.push_back(std::move(items_.front()));
          items_.pop_front();
          remove(1, gone.back().bytes);
          // Those dropped before it were before every item left too.
          unreported_ += gone.back().dropped_before;
          drop(1);
        }
      }
      items_.push_back(Entry{std::move(item), bytes, behind_});
      behind_ = 0;
      bytes_ += bytes;
      bound_.queued.fetch_add(1, std::memory_order_relaxed);
      bound_.queued_bytes.fetch_add(bytes, std::memory_order_relaxed);
      wake = !wake_;
      wake_ = true;
    }
    return wake;
  }

  // Script thread. Takes the oldest item into `out` and answers true, or false
  // when there is none; `droppedBefore` gets the items dropped just before it
  // in the order they came (for none: after the last item taken), `more`
  // whether items, or drops behind the last of them, are left. Once none is
  // left, the next item wants a new wake-up.
  bool pop(T& out, long& droppedBefore, bool& more) {
    std::lock_guard<ShortLock> lock(mutex_);
    droppedBefore = unreported_;
    unreported_ = 0;
    bool got = false;
    if (!items_.empty()) {
      droppedBefore += items_.front().dropped_before;
      out = std::move(items_.front().item);
      const size_t bytes = items_.front().bytes;
      items_.pop_front();
      remove(1, bytes);
      got = true;
      // Drops behind the last item: the next take reports them.
      if (items_.empty()) std::swap(unreported_, behind_);
    }
    more = !items_.empty() || unreported_ > 0;
    if (!more) wake_ = false;
    return got;
  }

  // Forgets every item (the environment ends, or the wake-up could not be
  // posted); they do not count as dropped.
  void clear() {
    std::deque<Entry> gone;
    std::lock_guard<ShortLock> lock(mutex_);
    for (const Entry& e : items_) {
      remove(1, e.bytes);
      unreported_ += e.dropped_before;
    }
    unreported_ += behind_;
    behind_ = 0;
    gone.swap(items_);
    wake_ = false;
  }

  bool empty() const {
    std::lock_guard<ShortLock> lock(mutex_);
    return items_.empty();
  }
  size_t bytes() const {
    std::lock_guard<ShortLock> lock(mutex_);
    return bytes_;
  }

 private:
  struct Entry {
    T item;
    size_t bytes;
    long dropped_before;  // arriving items dropped between the one before it and it
  };
  bool fits(size_t bytes, size_t max) const { return bytes <= max && bytes_ <= max - bytes; }
  void drop(long n) {
    unreported_ += n;
    bound_.dropped.fetch_add(n, std::memory_order_relaxed);
  }
  void remove(long items, size_t bytes) {
    bytes_ -= bytes;
    bound_.queued.fetch_sub(items, std::memory_order_relaxed);
    bound_.queued_bytes.fetch_sub(bytes, std::memory_order_relaxed);
  }

  KindBound& bound_;
  mutable ShortLock mutex_;
  std::deque<Entry> items_;
  size_t bytes_ = 0;
  long unreported_ = 0;  // dropped before every item queued, not reported yet
  long behind_ = 0;      // arriving items dropped behind the last item queued
  bool wake_ = false;    // a wake-up is outstanding: posted, or the script thread serves the queue
};

}  // namespace vlox
