// The slots of a channel's small items (vlox/item_slots.h) on their own: a
// library thread takes and fills slots while the making thread reads and gives
// them back, slots given back after their owner is gone, the slots exhausted,
// and the chunks let go. Run under ThreadSanitizer and AddressSanitizer with
// the other core tests.
#include "vlox/item_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using vlox::ItemSlots;
using Header = ItemSlots::Header;

constexpr size_t kItemBytes = 100;

// A queue between the two threads, as the thread-safe function is.
struct Handoff {
  std::mutex mutex;
  std::deque<Header*> slots;
  void push(Header* slot) {
    std::lock_guard<std::mutex> lock(mutex);
    slots.push_back(slot);
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return slots.size();
  }
  Header* pop() {
    std::lock_guard<std::mutex> lock(mutex);
    if (slots.empty()) return nullptr;
    Header* slot = slots.front();
    slots.pop_front();
    return slot;
  }
};

TEST(ItemSlots, AFloodGoesBackAndForthBetweenTwoThreads) {
  std::shared_ptr<ItemSlots> slots = ItemSlots::make(kItemBytes);
  constexpr uint64_t kCount = 100000;
  Handoff handoff;
  std::atomic<bool> done{false};
  uint64_t heap = 0;  // payloads that found no slot
  std::thread library([&] {
    for (uint64_t i = 0; i < kCount; ++i) {
      // At most a few thousand ahead, as a paced library would be.
      while (handoff.size() > 4000) std::this_thread::yield();
      const size_t size = 64 << (i % 6);  // every class
      Header* slot = slots->take(size);
      if (slot == nullptr) {
        ++heap;
        continue;
      }
      unsigned char* payload = slots->payloadOf(slot);
      std::memset(payload, static_cast<int>(i & 0xff), size);
      std::memcpy(ItemSlots::itemOf(slot), &i, sizeof i);
      handoff.push(slot);
    }
    done = true;
  });
  uint64_t seen = 0;
  for (;;) {
    Header* slot = handoff.pop();
    if (slot == nullptr) {
      if (done && handoff.size() == 0) break;
      continue;
    }
    uint64_t i = 0;
    std::memcpy(&i, ItemSlots::itemOf(slot), sizeof i);
    const size_t size = 64 << (i % 6);
    const unsigned char* payload = slots->payloadOf(slot);
    ASSERT_EQ(payload[0], i & 0xff);
    ASSERT_EQ(payload[size - 1], i & 0xff);
    ASSERT_EQ(slots->slotOfPayload(payload), slot);
    slots->giveBack(slot);
    ++seen;
  }
  library.join();
  EXPECT_EQ(heap, 0u);
  EXPECT_EQ(seen, kCount);
  EXPECT_EQ(slots->inUse(), 0u);
  const size_t made = slots->chunkBytes();
  EXPECT_LE(made, ItemSlots::kMaxBytes);
  slots->trim();
  // Every slot is back: the chunks go unless they are within what is kept, as
  // when the making thread kept up and the chunks went on the way (how far
  // ahead the library's thread got depends on the machine's load).
  EXPECT_EQ(slots->chunkBytes(), made > ItemSlots::kKeepBytes ? 0u : made);
}

TEST(ItemSlots, SizesMapToClassesAndOnlyOwnPayloadsAreFound) {
  std::shared_ptr<ItemSlots> slots = ItemSlots::make(kItemBytes);
  EXPECT_EQ(slots->take(0), nullptr);
  EXPECT_EQ(slots->take(ItemSlots::kLargest + 1), nullptr);
  std::vector<Header*> taken;
  for (size_t size : {size_t{1}, size_t{64}, size_t{65}, size_t{640}, ItemSlots::kLargest}) {
    Header* slot = slots->take(size);
    ASSERT_NE(slot, nullptr) << size;
    std::memset(slots->payloadOf(slot), 0x5a, size);  // ASan: the area holds `size`
    EXPECT_EQ(slots->slotOf(slots->payloadOf(slot)), slot);
    taken.push_back(slot);
  }
  unsigned char foreign[16];
  EXPECT_EQ(slots->slotOfPayload(foreign), nullptr);
  EXPECT_EQ(slots->slotOfPayload(slots->payloadOf(taken[0]) + 1), nullptr);
  EXPECT_EQ(slots->inUse(), taken.size());
  for (Header* slot : taken) slots->giveBack(slot);
  EXPECT_EQ(slots->inUse(), 0u);
}

TEST(ItemSlots, ExhaustedSlotsAnswerNoneUntilOneIsBack) {
  // Room for a few 64-byte slots only.
  std::shared_ptr<ItemSlots> slots = ItemSlots::make(kItemBytes, 4096);
  std::vector<Header*> taken;
  while (Header* slot = slots->take(64)) taken.push_back(slot);
  ASSERT_FALSE(taken.empty());
  EXPECT_LE(slots->chunkBytes(), 4096u);
  EXPECT_EQ(slots->take(64), nullptr);
  // Given back on the making thread, a slot waits in its batch; given back
  // elsewhere it can be taken at once.
  std::thread([&] { slots->giveBack(taken.back()); }).join();
  taken.pop_back();
  Header* again = slots->take(64);
  EXPECT_NE(again, nullptr);
  taken.push_back(again);
  for (Header* slot : taken) slots->giveBack(slot);
  slots->trim();
  EXPECT_EQ(slots->inUse(), 0u);
}

TEST(ItemSlots, SlotsGivenBackAfterTheOwnerIsGoneOutliveIt) {
  // As when the platform frees a thread-safe function's items after its
  // finalizer let the channel go: the last slot given back frees the slots
  // (AddressSanitizer: no leak, no use after free).
  for (bool fromOtherThread : {false, true}) {
    std::shared_ptr<ItemSlots> slots = ItemSlots::make(kItemBytes);
    ItemSlots* raw = slots.get();
    std::vector<Header*> taken;
    for (int i = 0; i < 100; ++i) taken.push_back(slots->take(64));
    slots->stopBatching();
    slots.reset();
    auto giveAll = [&] {
      for (Header* slot : taken) raw->giveBack(slot);
    };
    if (fromOtherThread)
      std::thread(giveAll).join();
    else
      giveAll();
  }
}

TEST(ItemSlots, TheOwnerGoneWhileALibraryThreadStillGivesBack) {
  std::shared_ptr<ItemSlots> slots = ItemSlots::make(kItemBytes);
  ItemSlots* raw = slots.get();
  std::vector<Header*> taken;
  for (int i = 0; i < 1000; ++i) taken.push_back(slots->take(128));
  std::thread library([&] {
    for (Header* slot : taken) raw->giveBack(slot);
  });
  slots.reset();  // on the making thread, while the other gives back
  library.join();
}

TEST(ItemSlots, ABurstIsLetGoByTrimWhileAPacedStreamKeepsItsChunks) {
  std::shared_ptr<ItemSlots> slots = ItemSlots::make(kItemBytes);
  // A burst: thousands of slots out before the first comes back, all given
  // back on the making thread. The last of them wait in its batch, so only
  // trim() (the channel's, once its delivery run is over) lets the chunks go.
  std::vector<Header*> taken;
  for (int i = 0; i < 5000; ++i) taken.push_back(slots->take(64));
  ASSERT_GT(slots->chunkBytes(), ItemSlots::kKeepBytes);
  for (size_t i = 0; i + 1 < taken.size(); ++i) slots->giveBack(taken[i]);
  slots->trim();  // one slot still out: nothing is let go
  EXPECT_GT(slots->chunkBytes(), ItemSlots::kKeepBytes);
  slots->giveBack(taken.back());
  EXPECT_EQ(slots->inUse(), 0u);
  slots->trim();
  EXPECT_EQ(slots->chunkBytes(), 0u);
  // A paced stream, trimmed after every item: its first chunk is made once
  // and kept, however often trim() runs.
  auto pacedItem = [&] {
    Header* a = slots->take(64);
    Header* b = slots->take(2048);
    slots->giveBack(b);
    slots->giveBack(a);
    slots->trim();
  };
  pacedItem();
  const size_t kept = slots->chunkBytes();
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, ItemSlots::kKeepBytes);
  for (int i = 0; i < 1000; ++i) {
    pacedItem();
    ASSERT_EQ(slots->chunkBytes(), kept) << i;
  }
  EXPECT_EQ(slots->inUse(), 0u);
}

TEST(ItemSlots, TheOwnerGoneOnAnotherThreadWhileTheMakingThreadGivesBack) {
  // The last owner let go on the library's thread (or by a finalizer
  // elsewhere), before, while or after the making thread gives its slots
  // back: batching stops, and the last slot back frees the slots
  // (ThreadSanitizer: no race on the making thread's batch; AddressSanitizer:
  // no leak, no use after free).
  constexpr size_t kCount = 1000;
  for (size_t goneAt : {size_t{0}, kCount / 2 + 7, kCount}) {
    std::shared_ptr<ItemSlots> slots = ItemSlots::make(kItemBytes);
    ItemSlots* raw = slots.get();
    std::vector<Header*> taken;
    for (size_t i = 0; i < kCount; ++i) taken.push_back(slots->take(128));
    std::atomic<bool> go{false};
    std::thread other([owner = std::move(slots), &go]() mutable {
      while (!go.load()) std::this_thread::yield();
      owner.reset();
    });
    for (size_t i = 0; i < kCount; ++i) {
      if (i == goneAt) {
        go = true;
        if (goneAt == 0) other.join();  // gone before any is back
      }
      raw->giveBack(taken[i]);
    }
    go = true;
    if (other.joinable()) other.join();
  }
}

TEST(ItemSlots, BothThreadsTakeDropAndGiveBackWhileTheOwnersGoInEitherOrder) {
  // The channel's order: the library's thread takes slots, fills them and
  // hands most of them over, dropping some itself (a bound's drops) while it
  // holds an owner of its own (the media memory it found registered). The
  // making thread checks and gives back what comes, trims once it has taken
  // everything, and at some point stops batching and lets its owner go (the
  // channel destroyed) while the library's thread goes on. Then the library's
  // thread lets the last owner go with slots still handed over, or the making
  // thread does, with slots still out. Few slots, so that they run out in
  // some rounds; in others the library's thread pauses, so that they are let
  // go and made again.
  constexpr int kRounds = 60;
  constexpr uint64_t kCount = 6000;
  for (int round = 0; round < kRounds; ++round) {
    std::shared_ptr<ItemSlots> owner = ItemSlots::make(kItemBytes, 2 * ItemSlots::kKeepBytes);
    const size_t ahead = round % 3 == 0 ? 2000 : 600;
    const bool pauses = round % 3 == 1;
    ItemSlots* raw = owner.get();
    std::shared_ptr<ItemSlots> registered = owner;
    const bool libraryLast = round % 2 == 0;
    const uint64_t ownerGoesAt = kCount / 8 + static_cast<uint64_t>(round) * 61 % (kCount / 4);
    Handoff handoff;
    std::atomic<bool> produced{false};
    std::atomic<bool> done{false};
    std::atomic<bool> ownerGone{false};
    std::thread library([&] {
      std::shared_ptr<ItemSlots> mine = std::move(registered);
      for (uint64_t i = 0; i < kCount; ++i) {
        while (handoff.size() > ahead) std::this_thread::yield();
        if (pauses && i % 500 == 499)
          while (handoff.size() > 0) std::this_thread::yield();
        const size_t size = i % 7 == 6 ? ItemSlots::kLargest + 1 : (size_t{1} << (i % 12)) + i % 3;
        Header* slot = mine->take(size);
        if (slot == nullptr) continue;  // larger, or none left: the plain way
        std::memset(mine->payloadOf(slot), static_cast<int>(i & 0xff), size);
        std::memcpy(ItemSlots::itemOf(slot), &i, sizeof i);
        if (i % 4 == 3)
          mine->giveBack(slot);  // dropped on the library's thread
        else
          handoff.push(slot);
        // The memory unregistered mid-flood: the library thread's owner goes
        // first, while the making thread still owns and trims.
        if (!libraryLast && i == kCount / 2) break;
      }
      produced = true;
      if (libraryLast)
        while (!ownerGone) std::this_thread::yield();
      mine.reset();
      done = true;
    });
    // The channel destroyed: what it still frees goes back one by one.
    auto letGo = [&] {
      owner->stopBatching();
      owner.reset();
      ownerGone = true;
    };
    uint64_t seen = 0;
    for (;;) {
      Header* slot = handoff.pop();
      if (slot == nullptr) {
        if (done && handoff.size() == 0) break;
        if (owner && libraryLast && produced) letGo();
        if (owner) owner->trim();
        std::this_thread::yield();
        continue;
      }
      uint64_t i = 0;
      std::memcpy(&i, ItemSlots::itemOf(slot), sizeof i);
      const size_t size = (size_t{1} << (i % 12)) + i % 3;
      const unsigned char* payload = raw->payloadOf(slot);
      ASSERT_EQ(payload[0], i & 0xff) << round;
      ASSERT_EQ(payload[size - 1], i & 0xff) << round;
      if (owner && ++seen == ownerGoesAt) letGo();
      raw->giveBack(slot);
    }
    library.join();
    if (owner) {
      EXPECT_EQ(owner->inUse(), 0u) << round;
      owner.reset();  // the last owner, every slot back
    }
  }
}

}  // namespace
