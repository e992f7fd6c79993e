// The pool of small Buffers' memory (vlox/block_pool.h) on its own: one thread
// takes and fills blocks while others give them back, as the script thread
// and the engine's sweeping thread do; what it keeps free is bounded; a block
// is never handed out twice. Run under ThreadSanitizer and AddressSanitizer
// with the other core tests.
#include "vlox/block_pool.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using vlox::BlockPool;

struct Taken {
  void* block;
  size_t size;
  unsigned char mark;
};

// Blocks on their way from the taking thread to the threads giving them back.
struct Handoff {
  std::mutex mutex;
  std::deque<Taken> blocks;
  void push(Taken t) {
    std::lock_guard<std::mutex> lock(mutex);
    blocks.push_back(t);
  }
  bool pop(Taken& t) {
    std::lock_guard<std::mutex> lock(mutex);
    if (blocks.empty()) return false;
    t = blocks.front();
    blocks.pop_front();
    return true;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks.size();
  }
};

TEST(BlockPool, BlocksGoBackFromOtherThreadsAndAreReusedIntact) {
  BlockPool pool;
  constexpr int kCount = 60000;
  Handoff handoff;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  auto giver = [&] {
    Taken t{};
    for (;;) {
      if (!handoff.pop(t)) {
        if (done.load()) return;
        std::this_thread::yield();
        continue;
      }
      // Every byte is still what the taker wrote: no one else had the block.
      const auto* bytes = static_cast<const unsigned char*>(t.block);
      for (size_t i = 0; i < t.size; ++i)
        if (bytes[i] != t.mark) {
          bad.fetch_add(1);
          break;
        }
      pool.giveBack(t.block, t.size);
    }
  };
  std::thread first(giver), second(giver);
  for (int i = 0; i < kCount; ++i) {
    while (handoff.size() > 3000) std::this_thread::yield();
    const size_t size = 1 + static_cast<size_t>(i * 37) % BlockPool::kLargest;
    void* block = pool.take(size);
    ASSERT_NE(block, nullptr);
    const auto mark = static_cast<unsigned char>(i);
    std::memset(block, mark, size);
    handoff.push({block, size, mark});
  }
  done.store(true);
  first.join();
  second.join();
  EXPECT_EQ(bad.load(), 0);
  for (size_t size = BlockPool::kSmallest; size <= BlockPool::kLargest; size *= 2)
    EXPECT_LE(pool.freeBlocks(size) * size, BlockPool::kKeepBytes) << size;
}

// Script threads of several environments take at once while others give
// back, as a worker's teardown and the engine's sweeping threads do: no block
// is handed out while another holder has it.
TEST(BlockPool, SeveralTakersNeverShareABlock) {
  BlockPool pool;
  constexpr int kTakers = 3;
  constexpr int kEach = 20000;
  Handoff handoff;
  std::mutex held_mutex;
  std::set<void*> held;
  std::atomic<int> takers_left{kTakers};
  std::atomic<int> shared{0};
  auto taker = [&](int t) {
    for (int i = 0; i < kEach; ++i) {
      while (handoff.size() > 2000) std::this_thread::yield();
      const size_t size = 1 + static_cast<size_t>(i * 131 + t * 17) % BlockPool::kLargest;
      void* block = pool.take(size);
      ASSERT_NE(block, nullptr);
      {
        std::lock_guard<std::mutex> lock(held_mutex);
        if (!held.insert(block).second) shared.fetch_add(1);
      }
      std::memset(block, t, size);
      handoff.push({block, size, static_cast<unsigned char>(t)});
    }
    takers_left.fetch_sub(1);
  };
  auto giver = [&] {
    Taken t{};
    for (;;) {
      if (!handoff.pop(t)) {
        if (takers_left.load() == 0 && handoff.size() == 0) return;
        std::this_thread::yield();
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(held_mutex);
        held.erase(t.block);
      }
      pool.giveBack(t.block, t.size);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kTakers; ++t) threads.emplace_back(taker, t);
  threads.emplace_back(giver);
  threads.emplace_back(giver);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shared.load(), 0);
  EXPECT_TRUE(held.empty());
}

TEST(BlockPool, KeepsAtMostItsBoundFreeAndNeverGivesABlockTwice) {
  BlockPool pool;
  const size_t kept = BlockPool::kKeepBytes / 64;
  std::vector<void*> taken;
  for (size_t i = 0; i < kept + 100; ++i) taken.push_back(pool.take(64));
  for (void* block : taken) pool.giveBack(block, 64);
  EXPECT_EQ(pool.freeBlocks(64), kept);
  EXPECT_EQ(pool.freeBlocks(128), 0u);
  std::set<void*> again;
  for (size_t i = 0; i < kept + 100; ++i) EXPECT_TRUE(again.insert(pool.take(33)).second);
  for (void* block : again) pool.giveBack(block, 33);
}

TEST(BlockPool, SizesBeyondItsBlocksTakeNothing) {
  BlockPool pool;
  EXPECT_EQ(pool.take(0), nullptr);
  EXPECT_EQ(pool.take(BlockPool::kLargest + 1), nullptr);
  void* largest = pool.take(BlockPool::kLargest);
  ASSERT_NE(largest, nullptr);
  std::memset(largest, 1, BlockPool::kLargest);
  pool.giveBack(largest, BlockPool::kLargest);
  pool.giveBack(nullptr, 64);
  EXPECT_EQ(pool.freeBlocks(BlockPool::kLargest), 1u);
}

// A block is its size rounded up to 64 B, not to a power of two: the engine
// counts a Buffer at its length, so a script that keeps many Buffers of 640 B
// or 1025 B (audio frames of 20 ms) would hold up to twice what it sees.
// malloc_usable_size() is the C library's rounding of what the pool asked for
// (or exactly that, under AddressSanitizer).
TEST(BlockPool, ABlockIsItsSizeRoundedUpTo64Bytes) {
  BlockPool pool;
  for (const size_t size : {1, 63, 64, 65, 640, 641, 1000, 1025, 1280, 1500, 2000, 2047, 2048}) {
    void* block = pool.take(size);
    ASSERT_NE(block, nullptr) << size;
    const size_t usable = malloc_usable_size(block);
    EXPECT_GE(usable, size);
    EXPECT_LT(usable, (size + 63) / 64 * 64 + 32) << size;
    std::memset(block, 1, usable);
    pool.giveBack(block, size);
  }
}

// A block given back is taken again by any size it holds, and by no larger one.
TEST(BlockPool, ABlockGivenBackIsTakenByTheSizesItHolds) {
  struct Case {
    size_t given, taken;
    bool same;
  };
  for (const Case c : {Case{1025, 1088, true}, Case{1088, 1025, true}, Case{1025, 1089, false},
                       Case{640, 577, true}, Case{640, 641, false}, Case{64, 1, true},
                       Case{65, 64, false}, Case{2048, 1985, true}}) {
    BlockPool pool;
    void* block = pool.take(c.given);
    pool.giveBack(block, c.given);
    void* again = pool.take(c.taken);
    EXPECT_EQ(again == block, c.same) << c.given << " then " << c.taken;
    std::memset(again, 1, c.taken);
    pool.giveBack(again, c.taken);
  }
}

// Blocks of every class given back: each class keeps at most kKeepBytes free,
// and all of them together at most kKeepAllBytes.
TEST(BlockPool, KeepsAtMostItsBoundFreeOverAllClasses) {
  BlockPool pool;
  std::vector<std::pair<void*, size_t>> taken;
  for (size_t size = BlockPool::kSmallest; size <= BlockPool::kLargest;
       size += BlockPool::kSmallest)
    for (size_t i = 0; i < BlockPool::kKeepBytes / size + 10; ++i)
      taken.emplace_back(pool.take(size), size);
  for (const auto& [block, size] : taken) pool.giveBack(block, size);
  size_t kept = 0;
  for (size_t size = BlockPool::kSmallest; size <= BlockPool::kLargest;
       size += BlockPool::kSmallest) {
    EXPECT_LE(pool.freeBlocks(size) * size, BlockPool::kKeepBytes) << size;
    kept += pool.freeBlocks(size) * size;
  }
  EXPECT_LE(kept, BlockPool::kKeepAllBytes);
  EXPECT_GE(kept, BlockPool::kKeepAllBytes - BlockPool::kLargest);
}

}  // namespace
