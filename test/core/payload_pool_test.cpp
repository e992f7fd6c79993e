// The media handlers' payload vectors: a large one given back is reused for the
// next payload it fits, the pool stays within its bounds, vectors cross threads
// through it, and a media callback may keep the vector it receives.
#include "core/payload_pool.h"

#include <numeric>
#include <thread>
#include <vector>

#include "fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr size_t kLarge = 1382400;  // one 1280 x 720 I420 frame

Bytes pattern(size_t size, unsigned char seed) {
  Bytes b(size);
  std::iota(b.begin(), b.end(), seed);
  return b;
}

}  // namespace

TEST(PayloadPoolTest, ReusesAGivenVectorOnlyForPayloadsItFits) {
  struct Case {
    size_t given, next;
    bool reused;
  };
  const Case cases[] = {
      {kLarge, kLarge, true},          // the same size
      {kLarge, kLarge * 2 / 3, true},  // the spare is at most half again as large
      {kLarge, kLarge / 2, false},     // a spare far too large is left for others
      {kLarge, kLarge + 1, false},     // too small
      {vlox::PayloadPool::kMinCapacity - 1, vlox::PayloadPool::kMinCapacity - 1, false},  // small
  };
  for (const Case& c : cases) {
    vlox::PayloadPool pool;
    const Bytes first = pattern(c.given, 1);
    Bytes v = pool.copy(first.data(), first.size());
    EXPECT_EQ(v, first);
    const unsigned char* memory = v.data();
    pool.give(std::move(v));
    EXPECT_EQ(pool.spares(), c.given >= vlox::PayloadPool::kMinCapacity ? 1u : 0u);
    const Bytes second = pattern(c.next, 7);
    const Bytes w = pool.copy(second.data(), second.size());
    EXPECT_EQ(w, second) << c.given << " then " << c.next;
    EXPECT_EQ(w.data() == memory, c.reused) << c.given << " then " << c.next;
  }
}

TEST(PayloadPoolTest, KeepsAtMostItsBoundsAndLetsTheOldestGo) {
  vlox::PayloadPool pool;
  const Bytes frame = pattern(kLarge, 3);
  std::vector<Bytes> out;
  for (size_t i = 0; i < 2 * vlox::PayloadPool::kMaxSpares; ++i)
    out.push_back(pool.copy(frame.data(), frame.size()));
  const unsigned char* newest = out.back().data();
  for (Bytes& v : out) {
    pool.give(std::move(v));
    EXPECT_LE(pool.bytes(), vlox::PayloadPool::kMaxBytes);
    EXPECT_LE(pool.spares(), vlox::PayloadPool::kMaxSpares);
  }
  EXPECT_GT(pool.spares(), 0u);
  EXPECT_EQ(pool.copy(frame.data(), frame.size()).data(), newest);

  Bytes huge;
  huge.reserve(vlox::PayloadPool::kMaxBytes + 1);
  const size_t before = pool.spares();
  pool.give(std::move(huge));
  EXPECT_EQ(pool.spares(), before);
}

// Under ThreadSanitizer: one thread copies payloads, another gives them back,
// as the library's thread and the script thread do.
TEST(PayloadPoolTest, VectorsCrossThreads) {
  vlox::PayloadPool pool;
  const Bytes frame = pattern(kLarge / 4, 5);
  std::vector<Bytes> made(200);
  std::thread taker([&] {
    for (Bytes& v : made) v = pool.copy(frame.data(), frame.size());
  });
  taker.join();
  std::thread giver([&] {
    for (Bytes& v : made) {
      EXPECT_EQ(v, frame);
      pool.give(std::move(v));
    }
  });
  std::thread taker2([&] {
    for (int i = 0; i < 200; ++i) EXPECT_EQ(pool.copy(frame.data(), frame.size()), frame);
  });
  giver.join();
  taker2.join();
}

class PayloadDispatchTest : public CoreTest {};

// A media callback receives its own vector: it may keep it past the handler,
// and one given back to the process's pool carries the next large payload.
TEST_F(PayloadDispatchTest, ACallbackKeepsOrGivesBackItsVector) {
  vlox::Client client;
  joinQuietly(client);
  std::vector<Bytes> kept;
  client.setOnVideoData([&](Bytes payload, unsigned long, const vlox::Metadata&) {
    kept.push_back(std::move(payload));
  });
  vlox_metadata meta{"ann", 1};
  Bytes frame = pattern(kLarge, 9);
  vlox::Client::handleVideoData(client.sdkHandle(), frame.data(), static_cast<int>(frame.size()), 1,
                                &meta);
  ASSERT_EQ(kept.size(), 1u);
  frame[0] ^= 0xff;  // the library's bytes change; the kept copy does not
  EXPECT_EQ(kept[0], pattern(kLarge, 9));
  const unsigned char* memory = kept[0].data();
  vlox::PayloadPool::shared().give(std::move(kept[0]));
  vlox::Client::handleVideoData(client.sdkHandle(), frame.data(), static_cast<int>(frame.size()), 2,
                                &meta);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1], frame);
  EXPECT_EQ(kept[1].data(), memory);
  client.release();
}
