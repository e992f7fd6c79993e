// Memory offered with a media callback (vlox/media_memory.h): a payload goes
// into a block of it when one is given, and into a vector for the callback
// otherwise; every block given goes back exactly once, also when the callback
// is replaced, removed or its client destroyed while the payload is copied.
// The threaded cases are meant for ThreadSanitizer and AddressSanitizer too.
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

#include "fixture.h"
#include "vloxdk/codes.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Memory that gives blocks of one size from a heap of its own and checks that
// each comes back once. `onReserve` runs inside reserve(), on the handler's
// thread, after the block is chosen.
class TestMemory final : public vlox::MediaMemory {
 public:
  TestMemory(size_t size, size_t blocks) : size_(size), blocks_(blocks, Bytes(size)) {
    for (Bytes& b : blocks_) free_.push_back(b.data());
  }

  unsigned char* reserve(size_t size) noexcept override {
    unsigned char* block = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++asked_;
      if (size != size_ || free_.empty()) return nullptr;
      block = free_.back();
      free_.pop_back();
      out_.insert(block);
      ++reserved_;
    }
    if (onReserve) onReserve();
    return block;
  }
  void deliver(unsigned char* block, size_t size, unsigned long timestamp,
               const vlox::Metadata& meta) noexcept override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (out_.erase(block) != 1 || size != size_) ++faults_;
    delivered_.push_back({Bytes(block, block + size), timestamp, meta.userId(), block});
    free_.push_back(block);  // the test reads delivered_ for the bytes
  }
  void unreserve(unsigned char* block) noexcept override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (out_.erase(block) != 1) ++faults_;
    ++unreserved_;
    free_.push_back(block);
  }

  struct Delivery {
    Bytes bytes;
    unsigned long timestamp;
    int user_id;
    const unsigned char* block;
  };
  size_t smallest() const noexcept override { return smallest_; }
  std::function<void()> onReserve;
  size_t smallest_ = 1;
  std::vector<Delivery> delivered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }
  int asked() const { return read(asked_); }
  int reserved() const { return read(reserved_); }
  int unreserved() const { return read(unreserved_); }
  int faults() const { return read(faults_); }
  size_t outstanding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_.size();
  }
  bool owns(const unsigned char* p) const {
    return std::any_of(blocks_.begin(), blocks_.end(),
                       [p](const Bytes& b) { return b.data() == p; });
  }

 private:
  int read(const int& field) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return field;
  }
  const size_t size_;
  std::vector<Bytes> blocks_;
  mutable std::mutex mutex_;
  std::vector<unsigned char*> free_;
  std::set<unsigned char*> out_;
  std::vector<Delivery> delivered_;
  int asked_ = 0, reserved_ = 0, unreserved_ = 0, faults_ = 0;
};

class MediaMemoryTest : public CoreTest {
 protected:
  static void sendVideo(vlox::Client& client, Bytes& frame, unsigned long timestamp) {
    vlox_metadata meta{"ann", 4};
    vlox::Client::handleVideoData(client.sdkHandle(), frame.data(), static_cast<int>(frame.size()),
                                  timestamp, &meta);
  }
  static Bytes frameOf(size_t size, unsigned char first) {
    Bytes frame(size);
    std::iota(frame.begin(), frame.end(), first);
    return frame;
  }
};

TEST_F(MediaMemoryTest, APayloadGoesIntoAGivenBlockAndToTheCallbackWithoutOne) {
  vlox::Client client;
  joinQuietly(client);
  auto memory = std::make_shared<TestMemory>(1000, 1);
  std::vector<Bytes> plain;
  client.setOnVideoData([&](Bytes b, unsigned long, const vlox::Metadata&) { plain.push_back(b); },
                        memory);
  Bytes first = frameOf(1000, 1), other = frameOf(10, 3);
  sendVideo(client, first, 11);
  ASSERT_EQ(memory->delivered().size(), 1u);
  EXPECT_EQ(memory->delivered()[0].bytes, first);
  EXPECT_EQ(memory->delivered()[0].timestamp, 11u);
  EXPECT_EQ(memory->delivered()[0].user_id, 4);
  EXPECT_TRUE(memory->owns(memory->delivered()[0].block));
  EXPECT_TRUE(plain.empty());
  sendVideo(client, other, 12);  // a size the memory has no block of
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0], other);
  EXPECT_EQ(memory->asked(), 2);
  EXPECT_EQ(memory->faults(), 0);
  EXPECT_EQ(memory->outstanding(), 0u);
  // Payloads below the smallest the memory takes are not even offered to it.
  auto large = std::make_shared<TestMemory>(1000, 1);
  large->smallest_ = 500;
  client.setOnVideoData([&](Bytes b, unsigned long, const vlox::Metadata&) { plain.push_back(b); },
                        large);
  sendVideo(client, other, 13);
  EXPECT_EQ(large->asked(), 0);
  EXPECT_EQ(plain.size(), 2u);
  sendVideo(client, first, 14);
  EXPECT_EQ(large->asked(), 1);
  EXPECT_EQ(large->delivered().size(), 1u);
  client.release();
}

TEST_F(MediaMemoryTest, TheOneArgumentRegistrationLetsTheMemoryGo) {
  vlox::Client client;
  joinQuietly(client);
  auto memory = std::make_shared<TestMemory>(64, 2);
  int plain = 0;
  auto count = [&](Bytes, unsigned long, const vlox::Metadata&) { ++plain; };
  client.setOnVideoData(count, memory);
  EXPECT_EQ(memory.use_count(), 2);
  client.setOnVideoData(count);
  EXPECT_EQ(memory.use_count(), 1);
  Bytes frame = frameOf(64, 0);
  sendVideo(client, frame, 1);
  EXPECT_EQ(memory->asked(), 0);
  EXPECT_EQ(plain, 1);
  // An empty callback with memory keeps none either; clearing lets any go.
  client.setOnVideoData(nullptr, memory);
  EXPECT_EQ(memory.use_count(), 1);
  client.setOnVideoData(count, memory);
  client.clearCallbacks();
  EXPECT_EQ(memory.use_count(), 1);
  sendVideo(client, frame, 2);
  EXPECT_EQ(memory->asked(), 0);
  client.release();
}

// Memory given to the callback in place takes the next payloads; the callback
// stays, and a kind without one keeps nothing. Given while a payload is copied
// into a block of the memory before it, that block goes back and the payload
// goes the callback's way.
TEST_F(MediaMemoryTest, MemoryGivenToTheCallbackInPlaceTakesTheNextPayloads) {
  vlox::Client client;
  joinQuietly(client);
  auto memory = std::make_shared<TestMemory>(512, 1);
  auto other = std::make_shared<TestMemory>(512, 1);
  EXPECT_FALSE(client.setMediaMemory(vloxdk::kMediaVideo, memory));
  EXPECT_EQ(memory.use_count(), 1);
  std::vector<Bytes> plain;
  client.setOnVideoData([&](Bytes b, unsigned long, const vlox::Metadata&) { plain.push_back(b); });
  Bytes frame = frameOf(512, 9);
  sendVideo(client, frame, 1);
  EXPECT_EQ(plain.size(), 1u);
  EXPECT_TRUE(client.setMediaMemory(vloxdk::kMediaVideo, memory));
  // Another kind's memory is its own.
  EXPECT_FALSE(client.setMediaMemory(vloxdk::kMediaAudio, other));
  sendVideo(client, frame, 2);
  ASSERT_EQ(memory->delivered().size(), 1u);
  EXPECT_EQ(memory->delivered()[0].bytes, frame);
  EXPECT_EQ(plain.size(), 1u);
  memory->onReserve = [&] { client.setMediaMemory(vloxdk::kMediaVideo, other); };
  sendVideo(client, frame, 3);
  EXPECT_EQ(memory->unreserved(), 1);
  EXPECT_EQ(memory->outstanding(), 0u);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[1], frame);
  EXPECT_EQ(memory.use_count(), 1);
  sendVideo(client, frame, 4);
  EXPECT_EQ(other->delivered().size(), 1u);
  EXPECT_TRUE(client.setMediaMemory(vloxdk::kMediaVideo, nullptr));
  EXPECT_EQ(other.use_count(), 1);
  sendVideo(client, frame, 5);
  EXPECT_EQ(plain.size(), 3u);
  EXPECT_EQ(memory->faults() + other->faults(), 0);
  client.release();
}

// The registration changes while the handler copies into a block: the block
// goes back, and what is registered now decides where the payload goes.
TEST_F(MediaMemoryTest, ARegistrationDuringTheCopyGetsThePayloadAndTheBlockGoesBack) {
  struct Case {
    const char* name;
    bool replace;    // a new callback (one argument); else the callback is removed
    bool newMemory;  // the new callback comes with memory of its own
  };
  for (const Case& c : {Case{"replaced", true, false}, Case{"replaced with memory", true, true},
                        Case{"removed", false, false}}) {
    SCOPED_TRACE(c.name);
    vlox::Client client;
    joinQuietly(client);
    auto memory = std::make_shared<TestMemory>(256, 1);
    auto other = std::make_shared<TestMemory>(256, 1);
    int oldCalls = 0;
    std::vector<Bytes> newCalls;
    client.setOnVideoData([&](Bytes, unsigned long, const vlox::Metadata&) { ++oldCalls; }, memory);
    memory->onReserve = [&] {
      auto cb = [&](Bytes b, unsigned long, const vlox::Metadata&) { newCalls.push_back(b); };
      if (!c.replace)
        client.setOnVideoData(nullptr);
      else if (c.newMemory)
        client.setOnVideoData(cb, other);
      else
        client.setOnVideoData(cb);
    };
    Bytes frame = frameOf(256, 7);
    sendVideo(client, frame, 5);
    EXPECT_EQ(memory->reserved(), 1);
    EXPECT_EQ(memory->unreserved(), 1);
    EXPECT_TRUE(memory->delivered().empty());
    EXPECT_EQ(memory->outstanding(), 0u);
    EXPECT_EQ(oldCalls, 0);
    EXPECT_TRUE(other->delivered().empty());
    if (c.replace) {
      ASSERT_EQ(newCalls.size(), 1u);
      EXPECT_EQ(newCalls[0], frame);
    } else {
      EXPECT_TRUE(newCalls.empty());
    }
    client.release();
  }
}

// Library threads send frames while the driving thread registers memory,
// plain callbacks and none in turn, and gives the callback in place other
// memory, then destroys the client. Every block is given back once, every
// frame delivered is whole, and none arrives twice.
TEST_F(MediaMemoryTest, BlocksComeBackOnceUnderRegistrationsAndDestruction) {
  constexpr size_t kSize = 4096;
  constexpr int kSenders = 3;
  int plainTotal = 0;
  size_t intoBlocks = 0;
  for (int round = 0; round < 4; ++round) {
    auto client = std::make_unique<vlox::Client>();
    joinQuietly(*client);
    vlox_csdk* handle = client->sdkHandle();
    std::vector<std::shared_ptr<TestMemory>> memories;
    for (int i = 0; i < 3; ++i) memories.push_back(std::make_shared<TestMemory>(kSize, 2));
    std::atomic<int> plain{0}, bad{0};
    std::atomic<bool> stop{false};
    auto cb = [&](Bytes b, unsigned long ts, const vlox::Metadata&) {
      if (b.size() != kSize || b[0] != static_cast<unsigned char>(ts)) bad.fetch_add(1);
      plain.fetch_add(1);
    };
    std::vector<std::thread> senders;
    std::atomic<int> sent{0};
    for (int s = 0; s < kSenders; ++s)
      senders.emplace_back([&, s] {
        Bytes frame(kSize);
        vlox_metadata meta{"racer", s};
        for (unsigned long i = 0; !stop.load(); ++i) {
          std::fill(frame.begin(), frame.end(), static_cast<unsigned char>(i));
          vlox::Client::handleVideoData(handle, frame.data(), static_cast<int>(kSize), i, &meta);
          sent.fetch_add(1);
        }
      });
    for (int i = 0; i < 3000; ++i) {
      // Registrations and sends interleave, on a busy machine too.
      if (i % 50 == 0)
        for (const int before = sent.load(); sent.load() == before;) std::this_thread::yield();
      switch (i % 5) {
        case 0:
        case 1:
          client->setOnVideoData(cb, memories[static_cast<size_t>(i) % memories.size()]);
          break;
        case 2:
          client->setOnVideoData(cb);
          break;
        case 3:
          client->setOnVideoData(nullptr, memories[0]);
          break;
        case 4:
          // Other memory for the callback in place, or none when there is none.
          client->setMediaMemory(vloxdk::kMediaVideo,
                                 memories[static_cast<size_t>(i / 5) % memories.size()]);
          break;
      }
    }
    client->setOnVideoData(cb, memories[1]);
    while (sent.load() < 2000) std::this_thread::yield();
    // Destroyed while the senders still aim at its handle.
    if (round % 2 == 0) client->release();
    client.reset();
    stop.store(true);
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(bad.load(), 0);
    plainTotal += plain.load();
    for (const auto& m : memories) intoBlocks += m->delivered().size();
    for (const auto& m : memories) {
      EXPECT_EQ(m->faults(), 0);
      EXPECT_EQ(m->outstanding(), 0u);
      EXPECT_EQ(m->reserved(), static_cast<int>(m->delivered().size()) + m->unreserved());
      EXPECT_EQ(m.use_count(), 1);
      for (const auto& d : m->delivered())
        EXPECT_TRUE(std::all_of(d.bytes.begin(), d.bytes.end(), [&](unsigned char b) {
          return b == static_cast<unsigned char>(d.timestamp);
        }));
    }
  }
  // Both ways were taken.
  EXPECT_GT(plainTotal, 0);
  EXPECT_GT(intoBlocks, 0u);
}

}  // namespace
