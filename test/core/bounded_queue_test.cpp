// The bounded queue of a channel (vlox/bounded_queue.h) on its own: each
// policy, the wake-ups it asks for, and a producer that never waits while the
// consumer takes, under ThreadSanitizer.
#include "vlox/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using vlox::BoundedQueue;
using vlox::BoundPolicy;
using vlox::KindBound;
using Queue = BoundedQueue<std::unique_ptr<int>>;

std::vector<int> drain(Queue& q, long& dropped) {
  std::vector<int> out;
  std::unique_ptr<int> item;
  long before = 0;
  bool more = true;
  dropped = 0;
  while (more) {
    if (q.pop(item, before, more)) out.push_back(*item);
    dropped += before;
  }
  return out;
}

struct Case {
  BoundPolicy policy;
  std::vector<int> kept;
};

TEST(BoundedQueue, EachPolicyKeepsWithinTheBound) {
  // Five items of 10 bytes into a bound of 30.
  const Case cases[] = {{BoundPolicy::DropOldest, {2, 3, 4}},
                        {BoundPolicy::DropNewest, {0, 1, 2}},
                        {BoundPolicy::Error, {0, 1, 2}}};
  for (const Case& c : cases) {
    KindBound bound;
    bound.set(30, c.policy);
    Queue q(bound);
    for (int i = 0; i < 5; ++i) {
      q.push(std::make_unique<int>(i), 10);
      EXPECT_LE(q.bytes(), 30u);
    }
    EXPECT_EQ(bound.queued.load(), 3);
    EXPECT_EQ(bound.queued_bytes.load(), 30u);
    long dropped = 0;
    EXPECT_EQ(drain(q, dropped), c.kept);
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(bound.dropped.load(), 2);
    EXPECT_EQ(bound.queued.load(), 0);
    EXPECT_EQ(bound.queued_bytes.load(), 0u);
  }
}

// Each take's count of drops is of those just before the item in the order
// the items came: an arriving item dropped under 'drop-newest' or 'error' is
// behind every item queued, so the item pushed after it tells of it, or, with
// none after it, a take of no item once the queue is empty.
TEST(BoundedQueue, ADropIsToldInItsPlace) {
  for (BoundPolicy policy : {BoundPolicy::DropNewest, BoundPolicy::Error}) {
    KindBound bound;
    bound.set(30, policy);
    Queue q(bound);
    for (int i = 0; i < 3; ++i) q.push(std::make_unique<int>(i), 10);
    q.push(std::make_unique<int>(3), 10);  // dropped, behind 0 1 2
    std::unique_ptr<int> item;
    long before = -1;
    bool more = false;
    ASSERT_TRUE(q.pop(item, before, more));
    EXPECT_EQ(std::make_pair(*item, before), std::make_pair(0, 0L));
    q.push(std::make_unique<int>(4), 10);  // fits, behind the drop
    q.push(std::make_unique<int>(5), 10);  // dropped, behind 4
    std::vector<std::pair<int, long>> taken;
    while (more) {
      if (q.pop(item, before, more))
        taken.emplace_back(*item, before);
      else
        taken.emplace_back(-1, before);  // no item: the drops after the last
    }
    const std::vector<std::pair<int, long>> expected = {{1, 0}, {2, 0}, {4, 1}, {-1, 1}};
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(bound.dropped.load(), 2);
    EXPECT_TRUE(q.push(std::make_unique<int>(6), 10));  // taken empty: a new wake-up
  }
}

TEST(BoundedQueue, AnItemLargerThanTheBound) {
  KindBound oldest;
  oldest.set(10, BoundPolicy::DropOldest);
  Queue q(oldest);
  q.push(std::make_unique<int>(1), 5);
  q.push(std::make_unique<int>(2), 50);  // kept alone
  long dropped = 0;
  EXPECT_EQ(drain(q, dropped), std::vector<int>{2});
  EXPECT_EQ(dropped, 1);

  for (BoundPolicy policy : {BoundPolicy::DropNewest, BoundPolicy::Error}) {
    KindBound newest;
    newest.set(10, policy);
    Queue r(newest);
    // Dropped, with nothing queued: the drop asks for a wake-up of its own,
    // so that it is reported without an item after it.
    EXPECT_TRUE(r.push(std::make_unique<int>(1), 50));
    EXPECT_FALSE(r.push(std::make_unique<int>(2), 50));  // one outstanding is enough
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(drain(r, dropped), std::vector<int>{});
    EXPECT_EQ(dropped, 2);
    EXPECT_TRUE(r.push(std::make_unique<int>(3), 50));  // reported: a new wake-up
  }
}

TEST(BoundedQueue, OneWakeUpUntilTheQueueIsTakenEmpty) {
  KindBound bound;
  Queue q(bound);
  EXPECT_TRUE(q.push(std::make_unique<int>(1), 1));
  EXPECT_FALSE(q.push(std::make_unique<int>(2), 1));
  std::unique_ptr<int> item;
  long dropped = 0;
  bool more = false;
  EXPECT_TRUE(q.pop(item, dropped, more));
  EXPECT_TRUE(more);
  EXPECT_FALSE(q.push(std::make_unique<int>(3), 1));  // still served
  EXPECT_TRUE(q.pop(item, dropped, more));
  EXPECT_TRUE(q.pop(item, dropped, more));
  EXPECT_FALSE(more);
  EXPECT_TRUE(q.push(std::make_unique<int>(4), 1));  // taken empty: a new wake-up
  q.clear();
  EXPECT_TRUE(q.push(std::make_unique<int>(5), 1));  // cleared: a new wake-up
}

TEST(BoundedQueue, AProducerThreadAgainstAConsumerThread) {
  constexpr int kItems = 50000;
  KindBound bound;
  bound.set(64, BoundPolicy::DropOldest);
  Queue q(bound);
  std::atomic<int> wakes{0};
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i)
      if (q.push(std::make_unique<int>(i), 8)) wakes.fetch_add(1);
  });
  long taken = 0;
  long dropped = 0;
  int last = -1;
  bool ordered = true;
  bool done = false;
  while (!done) {
    done = bound.dropped.load() + taken == kItems;
    std::unique_ptr<int> item;
    long before = 0;
    bool more = false;
    if (q.pop(item, before, more)) {
      ++taken;
      ordered = ordered && *item > last;
      last = *item;
      EXPECT_LE(q.bytes(), 64u);
    }
    dropped += before;
    if (done) break;
  }
  producer.join();
  long rest = 0;
  taken += static_cast<long>(drain(q, rest).size());
  dropped += rest;
  EXPECT_TRUE(ordered);
  EXPECT_EQ(taken + dropped, kItems);
  EXPECT_EQ(dropped, bound.dropped.load());
  EXPECT_GE(wakes.load(), 1);
  EXPECT_EQ(bound.queued.load(), 0);
}

}  // namespace
