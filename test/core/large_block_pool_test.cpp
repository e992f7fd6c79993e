// The pool of large payloads' memory (vlox/large_block_pool.h) on its own: a
// library thread takes and fills blocks while other threads give them back, as
// the engine's sweeping thread and a worker's do; a block is never handed out
// twice and comes back intact; what it keeps free is bounded per size and in
// all. Run under ThreadSanitizer and AddressSanitizer with the other core tests.
#include "vlox/large_block_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using vlox::LargeBlockPool;

constexpr size_t kFrame = 1280 * 720 * 3 / 2;  // an I420 HD frame
constexpr size_t kPage = 4096;

// Marks every page of `block` (and its last byte) with `mark`.
void fill(void* block, size_t size, unsigned char mark) {
  auto* bytes = static_cast<unsigned char*>(block);
  for (size_t i = 0; i < size; i += kPage) bytes[i] = mark;
  bytes[size - 1] = mark;
}

bool marked(const void* block, size_t size, unsigned char mark) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; i += kPage)
    if (bytes[i] != mark) return false;
  return bytes[size - 1] == mark;
}

struct Taken {
  void* block;
  size_t size;
  unsigned char mark;
};

// Blocks on their way from the taking thread to those giving them back.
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

TEST(LargeBlockPool, BlocksGoBackFromOtherThreadsAndAreReusedIntact) {
  LargeBlockPool pool;
  constexpr int kCount = 3000;
  const size_t sizes[] = {kFrame, 256 * 1024, kFrame, 640 * 360 * 3 / 2};
  Handoff handoff;
  std::mutex held_mutex;
  std::set<void*> held;
  std::set<void*> seen;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> shared{0};
  auto giver = [&] {
    Taken t{};
    for (;;) {
      if (!handoff.pop(t)) {
        if (done.load()) return;
        std::this_thread::yield();
        continue;
      }
      // Still what the taker wrote: nobody else had the block meanwhile.
      if (!marked(t.block, t.size, t.mark)) bad.fetch_add(1);
      EXPECT_EQ(LargeBlockPool::sizeOf(t.block), t.size);
      {
        std::lock_guard<std::mutex> lock(held_mutex);
        held.erase(t.block);
      }
      pool.giveBack(t.block);
    }
  };
  std::thread first(giver), second(giver);
  for (int i = 0; i < kCount; ++i) {
    while (handoff.size() > 24) std::this_thread::yield();
    const size_t size = sizes[static_cast<size_t>(i) % 4];
    void* block = pool.take(size);
    ASSERT_NE(block, nullptr);
    {
      std::lock_guard<std::mutex> lock(held_mutex);
      if (!held.insert(block).second) shared.fetch_add(1);
      seen.insert(block);
    }
    const auto mark = static_cast<unsigned char>(i);
    fill(block, size, mark);
    handoff.push({block, size, mark});
  }
  done.store(true);
  first.join();
  second.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(shared.load(), 0);
  // Reused, not asked of malloc each time: far fewer blocks than takes.
  EXPECT_LT(seen.size(), static_cast<size_t>(kCount) / 10);
  for (const size_t size : sizes)
    EXPECT_LE(pool.freeBlocks(size) * size,
              std::max(LargeBlockPool::kKeepBytes, LargeBlockPool::kKeepBlocks * size));
  EXPECT_LE(pool.freeBytes(), LargeBlockPool::kKeepAllBytes);
}

// A block given back is the next one of its size: its pages are written and
// mapped already.
TEST(LargeBlockPool, ABlockGivenBackIsTakenAgainByItsSizeOnly) {
  LargeBlockPool pool;
  void* block = pool.take(kFrame);
  ASSERT_NE(block, nullptr);
  fill(block, kFrame, 1);
  pool.giveBack(block);
  EXPECT_EQ(pool.freeBlocks(kFrame), 1u);
  void* other = pool.take(kFrame + 1);
  EXPECT_NE(other, block);
  void* again = pool.take(kFrame);
  EXPECT_EQ(again, block);
  EXPECT_EQ(pool.freeBlocks(kFrame), 0u);
  pool.giveBack(other);
  pool.giveBack(again);
  pool.giveBack(nullptr);
}

// Smaller payloads are not its; a larger one than kLargest gets a block that
// is freed when it comes back, never kept.
TEST(LargeBlockPool, SmallSizesTakeNothingAndLargerOnesAreNotKept) {
  LargeBlockPool pool;
  EXPECT_EQ(pool.take(0), nullptr);
  EXPECT_EQ(pool.take(LargeBlockPool::kSmallest - 1), nullptr);
  EXPECT_EQ(pool.take(SIZE_MAX - 8), nullptr);
  for (const size_t size : {LargeBlockPool::kSmallest, LargeBlockPool::kLargest}) {
    void* block = pool.take(size);
    ASSERT_NE(block, nullptr);
    fill(block, size, 2);
    pool.giveBack(block);
    EXPECT_EQ(pool.freeBlocks(size), 1u) << size;
  }
  const size_t larger = LargeBlockPool::kLargest + 1;
  void* block = pool.take(larger);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(LargeBlockPool::sizeOf(block), larger);
  fill(block, larger, 5);
  pool.giveBack(block);
  EXPECT_EQ(pool.freeBlocks(larger), 0u);
  EXPECT_EQ(pool.freeBytes(), LargeBlockPool::kSmallest + LargeBlockPool::kLargest);
}

// However many blocks come back, each size keeps at most kKeepBytes free (or
// kKeepBlocks of a size larger than a share of it), and all sizes together
// at most kKeepAllBytes; the rest goes back to the C library.
TEST(LargeBlockPool, KeepsAtMostItsBoundFree) {
  struct Case {
    size_t size;
    size_t kept;
  };
  for (const Case c :
       {Case{kFrame, LargeBlockPool::kKeepBytes / kFrame},
        Case{LargeBlockPool::kSmallest, LargeBlockPool::kKeepBytes / LargeBlockPool::kSmallest},
        Case{LargeBlockPool::kLargest, LargeBlockPool::kKeepBytes / LargeBlockPool::kLargest}}) {
    LargeBlockPool pool;
    std::vector<void*> taken;
    for (size_t i = 0; i < c.kept + 20; ++i) taken.push_back(pool.take(c.size));
    std::set<void*> distinct(taken.begin(), taken.end());
    EXPECT_EQ(distinct.size(), taken.size());
    for (void* block : taken) pool.giveBack(block);
    EXPECT_EQ(pool.freeBlocks(c.size), std::max(c.kept, LargeBlockPool::kKeepBlocks)) << c.size;
  }
  LargeBlockPool pool;
  std::vector<void*> taken;
  const size_t sizes[] = {5 * 1024 * 1024, 6 * 1024 * 1024, 7 * 1024 * 1024, 8 * 1024 * 1024};
  for (const size_t size : sizes)
    for (size_t i = 0; i < LargeBlockPool::kKeepBytes / size + 2; ++i)
      taken.push_back(pool.take(size));
  for (void* block : taken) pool.giveBack(block);
  EXPECT_LE(pool.freeBytes(), LargeBlockPool::kKeepAllBytes);
  EXPECT_GE(pool.freeBytes(), LargeBlockPool::kKeepAllBytes - LargeBlockPool::kLargest);
}

// A stream that changes its frame size: the new size takes the place of the
// size used least recently (here as soon as it is not the latest), whose free
// blocks go; a block of it still in use comes back later as any block does.
TEST(LargeBlockPool, ANewSizeReplacesTheOneUsedLeastRecently) {
  LargeBlockPool pool(std::chrono::steady_clock::duration::zero());
  std::vector<size_t> sizes;
  for (size_t i = 0; i < LargeBlockPool::kSizes; ++i)
    sizes.push_back(LargeBlockPool::kSmallest + i * kPage);
  void* out = pool.take(sizes[1]);  // in use across the change
  fill(out, sizes[1], 4);
  for (const size_t size : sizes) pool.giveBack(pool.take(size));
  // The first size is used again, so the second is the one used least recently.
  pool.giveBack(pool.take(sizes[0]));
  pool.giveBack(pool.take(kFrame));
  EXPECT_EQ(pool.freeBlocks(kFrame), 1u);
  EXPECT_EQ(pool.freeBlocks(sizes[0]), 1u);
  EXPECT_EQ(pool.freeBlocks(sizes[1]), 0u);
  EXPECT_EQ(pool.freeBlocks(sizes[2]), 1u);
  EXPECT_EQ(pool.freeBytes(), kFrame + sizes[0] + sizes[2] + sizes[3]);
  // Back now, it takes the place of the size used least recently since.
  EXPECT_TRUE(marked(out, sizes[1], 4));
  pool.giveBack(out);
  EXPECT_EQ(pool.freeBlocks(sizes[1]), 1u);
  EXPECT_EQ(pool.freeBlocks(sizes[2]), 0u);
  EXPECT_EQ(pool.freeBytes(), kFrame + sizes[0] + sizes[1] + sizes[3]);
}

// Streams at once, each with one frame out at a time: four of frames of one
// size each, and in `changing` one whose every frame has a size of its own
// (compressed video), or else a fifth of one size. Answers the share of the
// steady streams' frames, after the first rounds, that found a block of their
// size kept free for it: a size that comes once, or a fifth, takes no place of a size
// in steady use.
double steadyReuse(LargeBlockPool& pool, bool changing) {
  const size_t steady[] = {kFrame, kFrame + kPage, 2 * kFrame, 3 * kFrame};
  const size_t fifth = 4 * kFrame;
  std::vector<void*> out(5, nullptr);
  size_t reused = 0, counted = 0;
  for (size_t round = 0; round < 200; ++round) {
    for (size_t s = 0; s < 5; ++s) {
      const size_t size = s < 4      ? steady[s]
                          : changing ? LargeBlockPool::kSmallest + round * kPage
                                     : fifth;
      const bool kept = pool.freeBlocks(size) > 0;
      void* block = pool.take(size);
      if (s < 4 && round >= 10) {
        ++counted;
        if (kept) ++reused;
      }
      pool.giveBack(out[s]);
      out[s] = block;
    }
  }
  for (void* block : out) pool.giveBack(block);
  return static_cast<double>(reused) / static_cast<double>(counted);
}

TEST(LargeBlockPool, SizesInSteadyUseKeepTheirPlaceAgainstNewOnes) {
  for (const bool changing : {true, false}) {
    LargeBlockPool pool;
    EXPECT_GE(steadyReuse(pool, changing), 0.9) << (changing ? "sizes that change" : "a fifth");
    EXPECT_LE(pool.freeBytes(), LargeBlockPool::kKeepAllBytes);
  }
  // A fifth size gets no place while the four were used within the idle
  // time (long here, so that a slow machine cannot let it pass), and takes
  // one once a size has gone unused for it.
  const size_t fifth = 2 * kFrame;
  const auto fill = [](LargeBlockPool& pool) {
    for (size_t i = 0; i < LargeBlockPool::kSizes; ++i)
      pool.giveBack(pool.take(kFrame + i * kPage));
  };
  LargeBlockPool busy(std::chrono::minutes(10));
  fill(busy);
  busy.giveBack(busy.take(fifth));
  EXPECT_EQ(busy.freeBlocks(fifth), 0u);
  const auto idle = std::chrono::milliseconds(20);
  LargeBlockPool pool(idle);
  fill(pool);
  std::this_thread::sleep_for(2 * idle);
  pool.giveBack(pool.take(fifth));
  EXPECT_EQ(pool.freeBlocks(fifth), 1u);
  EXPECT_EQ(pool.freeBlocks(kFrame), 0u);
}

}  // namespace
