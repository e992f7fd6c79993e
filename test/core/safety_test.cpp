// What the library may rely on from the handlers, and what the stand-in owes
// the core: no exception ever leaves a handler; release() takes the handle out
// of the client before giving it back; a stream in thread mode is stepped by
// its own thread alone, however often the driving thread polls; a flood stops
// with its handle, and a later handle never receives its payloads.
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "fixture.h"

namespace {

// On this thread, allocations of `failing_size` bytes fail after `failing_skip`
// of them have succeeded (0 bytes: none fails).
thread_local std::size_t failing_size = 0;
thread_local int failing_skip = 0;

}  // namespace

// A replacement of the global allocation functions for this test program, so
// that a test can make one allocation inside a handler fail. They allocate with
// malloc and release with free, which the compiler cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (failing_size != 0 && size == failing_size && failing_skip-- == 0) {
    failing_size = 0;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Every other unaligned form is replaced too, so that each allocation and its
// release meet in the same allocator.
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ::operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using vloxsim::Event;
using vloxsim::Kind;
using vloxsim::Where;

class SafetyTest : public CoreTest {};

Event eventOf(Kind kind) {
  Event e;
  e.kind = kind;
  e.payload = {1, 2, 3};
  e.text = "text";
  e.user_name = "Ann";
  e.participant_name = "Bo";
  e.session_id = "s";
  return e;
}

const Kind kAllKinds[] = {Kind::JoinConfirm,    Kind::SessionUpdate, Kind::UserUpdate,
                          Kind::AudioData,      Kind::VideoData,     Kind::DsData,
                          Kind::TranscriptData, Kind::Leave,         Kind::EventEx};

// Registers, for every kind, a callback that throws `thrown` while `throwing`
// holds and counts its calls otherwise.
template <typename Thrown>
void listen(vlox::Client& c, const bool& throwing, std::map<Kind, int>& calls, Thrown thrown) {
  auto body = [&throwing, &calls, thrown](Kind k) {
    if (throwing) throw thrown;
    ++calls[k];
  };
  c.setOnJoinConfirm([body](int) { body(Kind::JoinConfirm); });
  c.setOnSessionUpdate([body](int, const vlox::Session&) { body(Kind::SessionUpdate); });
  c.setOnUserUpdate([body](int, const vlox::Participant&) { body(Kind::UserUpdate); });
  auto media = [body](Kind k) {
    return [body, k](const std::vector<unsigned char>&, unsigned long, const vlox::Metadata&) {
      body(k);
    };
  };
  c.setOnAudioData(media(Kind::AudioData));
  c.setOnVideoData(media(Kind::VideoData));
  c.setOnDeskshareData(media(Kind::DsData));
  c.setOnTranscriptData(media(Kind::TranscriptData));
  c.setOnLeave([body](int) { body(Kind::Leave); });
  c.setOnEventEx([body](const std::string&) { body(Kind::EventEx); });
}

TEST_F(SafetyTest, NoExceptionLeavesAHandler) {
  auto check = [](auto thrown) {
    vlox::Client client;
    joinQuietly(client);
    bool throwing = true;
    std::map<Kind, int> calls;
    listen(client, throwing, calls, thrown);
    for (Kind k : kAllKinds) {
      SCOPED_TRACE(static_cast<int>(k));
      EXPECT_NO_THROW(vloxsim::fire(client.sdkHandle(), eventOf(k), Where::Caller));
    }
    // The client goes on: the next notification of every kind arrives.
    throwing = false;
    for (Kind k : kAllKinds) vloxsim::fire(client.sdkHandle(), eventOf(k), Where::Caller);
    for (Kind k : kAllKinds) EXPECT_EQ(calls[k], 1) << static_cast<int>(k);
  };
  check(std::bad_alloc());
  check(std::runtime_error("callback failed"));
  check(42);
}

TEST_F(SafetyTest, AFailedAllocationInAHandlerDropsTheNotification) {
  vlox::Client client;
  joinQuietly(client);
  std::vector<std::vector<unsigned char>> received;
  client.setOnAudioData([&](const std::vector<unsigned char>& p, unsigned long,
                            const vlox::Metadata&) { received.push_back(p); });
  Event frame = eventOf(Kind::AudioData);
  frame.payload.assign(777, 7);  // a size nothing else here allocates
  // The stand-in's copy of the payload comes first, then the handler's copy,
  // then the callback's own.
  for (int skipped : {1, 2}) {
    SCOPED_TRACE(skipped);
    failing_size = frame.payload.size();
    failing_skip = skipped;
    EXPECT_NO_THROW(vloxsim::fire(client.sdkHandle(), frame, Where::Caller));
    EXPECT_EQ(failing_size, 0u) << "the allocation did not fail";
    failing_size = 0;
  }
  EXPECT_TRUE(received.empty());
  // The next one arrives.
  vloxsim::fire(client.sdkHandle(), frame, Where::Caller);
  EXPECT_EQ(received.size(), 1u);
}

// A join confirmation flushing waiting subscriptions on a library thread while
// the driving thread releases: the flush names the live handle or no handle,
// never one that was given back.
TEST_F(SafetyTest, AFlushDuringReleaseNeverUsesAHandleGivenBack) {
  for (int round = 0; round < 200; ++round) {
    vloxsim::clearCalls();
    vlox::Client client;
    joinQuietly(client);
    client.subscribeEvent({5});
    vlox_csdk* handle = client.sdkHandle();
    const uint64_t id = vloxsim::handleId(handle);
    std::thread confirm([handle] {
      Event e;
      e.kind = Kind::JoinConfirm;
      vloxsim::fire(handle, e, Where::Caller);
    });
    client.release();
    confirm.join();
    for (const vloxsim::Call& c : callsOf("vlox_subscribe_event")) {
      if (c.handle == id) continue;
      EXPECT_TRUE(c.null_handle) << "round " << round << ": a flush used a handle given back";
    }
  }
}

// Frames of one kind and participant, in the order they arrived.
class FrameLog {
 public:
  vlox::Client::MediaCallback kind(int k) {
    return [this, k](const std::vector<unsigned char>&, unsigned long ts, const vlox::Metadata& m) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto& list = frames_[{k, m.userId()}];
      if (!list.empty() && ts <= list.back()) ++disorder_;
      list.push_back(ts);
    };
  }
  int disorder() {
    std::lock_guard<std::mutex> lock(mutex_);
    return disorder_;
  }
  size_t total() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (auto& entry : frames_) n += entry.second.size();
    return n;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<int, int>, std::vector<unsigned long>> frames_;
  int disorder_ = 0;
};

TEST_F(SafetyTest, PollsNeverStepAStreamThatHasAThreadOfItsOwn) {
  vlox::Client::initialize("", 1, "");
  vlox::Client client;
  FrameLog log;
  std::atomic<bool> left{false};
  client.setOnAudioData(log.kind(1));
  client.setOnVideoData(log.kind(2));
  client.setOnDeskshareData(log.kind(4));
  client.setOnTranscriptData(log.kind(8));
  client.setOnLeave([&](int) { left = true; });
  client.join("m", "s", "x", "sim:participants=4&seconds=20&pace=0&mode=thread&seed=5", 0);
  // The driving thread polls as often as it can while the stream's thread runs.
  while (!left) {
    client.poll();
    std::this_thread::yield();
  }
  EXPECT_EQ(log.disorder(), 0) << "frames of one participant and kind out of order";
  EXPECT_GT(log.total(), 1000u);
  // Polls reported nothing of the stream themselves.
  client.release();
}

TEST_F(SafetyTest, AFloodStopsWithItsHandleAndNeverReachesALaterOne) {
  vlox::Client::initialize("", 1, "");
  std::atomic<int> late{0};
  for (int round = 0; round < 20; ++round) {
    auto first = std::make_unique<vlox::Client>();
    first->join("u", "s", "x", "wss://quiet", 0);
    std::atomic<int> seen{0};
    first->setOnAudioData(
        [&](const std::vector<unsigned char>&, unsigned long, const vlox::Metadata&) { ++seen; });
    vloxsim::flood(first->sdkHandle(), Kind::AudioData, 1000000, 16);
    while (seen == 0) std::this_thread::yield();
    first->release();
    // A new handle may get the same address; it must not receive the flood.
    auto second = std::make_unique<vlox::Client>();
    second->join("u", "s", "x", "wss://quiet", 0);
    second->setOnAudioData(
        [&](const std::vector<unsigned char>&, unsigned long, const vlox::Metadata&) { ++late; });
    vloxsim::waitFloods();  // ends soon: the flood stopped with its handle
    second->release();
  }
  EXPECT_EQ(late.load(), 0);
}

}  // namespace
