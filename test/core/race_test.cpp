// Handlers running on library threads while the driving thread creates, joins,
// re-registers, releases and destroys their clients. Meant to be run under
// ThreadSanitizer and AddressSanitizer as well: a handler that used a client,
// or a callback that used memory owned next to it, after the client was
// destroyed shows up there as a race or a use after free.
#include <atomic>
#include <memory>
#include <thread>

#include "fixture.h"

namespace {

using vloxsim::Event;
using vloxsim::Kind;
using vloxsim::Where;

constexpr int kSlots = 8;
constexpr int kFirers = 4;
constexpr int kFiresPerFirer = 40000;
// Six visits make one lifetime of a slot's client; the last three visits leave
// a live client in every slot.
constexpr int kVisitsPerSlot = 6 * 40 + 3;
constexpr int kPayloadSize = 16;
constexpr unsigned char kPattern = 0x5a;
constexpr int kUserId = 3;
constexpr unsigned kAlive = 0xA11CE;
constexpr int kKinds = 9;
using MediaSetter = void (vlox::Client::*)(vlox::Client::MediaCallback);

// What the callbacks of one client received. The test frees it right after the
// client. Plain fields: the callbacks of one client are serialised by its
// mutex, and the test reads them only once the client is gone.
struct Counter {
  unsigned alive = kAlive;
  uint64_t joins = 0, sessions = 0, users = 0, frames = 0, bytes = 0, leaves = 0, texts = 0;
  ~Counter() { alive = 0; }

  void add(const Counter& o) {
    joins += o.joins;
    sessions += o.sessions;
    users += o.users;
    frames += o.frames;
    bytes += o.bytes;
    leaves += o.leaves;
    texts += o.texts;
  }
};

struct Slot {
  std::unique_ptr<vlox::Client> client;
  std::unique_ptr<Counter> counter;
  bool released = false;
  int visits = 0;
};

class RaceTest : public CoreTest {
 protected:
  // Registers all nine callbacks; each one checks that its counter is alive.
  void registerAll(vlox::Client& client, Counter* c) {
    std::atomic<int>* bad = &bad_;
    auto check = [c, bad] {
      if (c->alive != kAlive) bad->fetch_add(1);
    };
    client.setOnJoinConfirm([c, check](int) {
      check();
      ++c->joins;
    });
    client.setOnSessionUpdate([c, check](int, const vlox::Session&) {
      check();
      ++c->sessions;
    });
    client.setOnUserUpdate([c, check](int, const vlox::Participant&) {
      check();
      ++c->users;
    });
    registerMedia(client, c);
    client.setOnLeave([c, check](int) {
      check();
      ++c->leaves;
    });
    client.setOnEventEx([c, check](const std::string&) {
      check();
      ++c->texts;
    });
  }

  void registerMedia(vlox::Client& client, Counter* c) {
    std::atomic<int>* bad = &bad_;
    auto media = [c, bad](const std::vector<unsigned char>& bytes, unsigned long,
                          const vlox::Metadata& meta) {
      bool intact =
          c->alive == kAlive && bytes.size() == size_t{kPayloadSize} && meta.userId() == kUserId;
      for (unsigned char b : bytes) intact = intact && b == kPattern;
      if (!intact) bad->fetch_add(1);
      ++c->frames;
      c->bytes += bytes.size();
    };
    client.setOnAudioData(media);
    client.setOnVideoData(media);
    client.setOnDeskshareData(media);
    client.setOnTranscriptData(media);
  }

  // One visit of the driving thread to a slot.
  void visit(int index) {
    Slot& s = slots_[index];
    const int phase = s.visits % 6;
    const bool release_first = (s.visits / 6) % 2 == 1;
    ++s.visits;
    switch (phase) {
      case 0:
        s.counter = std::make_unique<Counter>();
        s.client = std::make_unique<vlox::Client>();
        s.released = false;
        registerAll(*s.client, s.counter.get());
        joinQuietly(*s.client);
        s.client->subscribeEvent({5});
        handles_[index].store(s.client->sdkHandle());
        seen_.push_back(s.client->sdkHandle());
        break;
      case 1:
        registerAll(*s.client, s.counter.get());
        s.client->subscribeEvent({6, 7});
        s.client->unsubscribeEvent({6});
        break;
      case 2:
        s.client->poll();
        break;
      case 3:
        registerMedia(*s.client, s.counter.get());
        s.client->poll();
        break;
      case 4:
        if (release_first) {
          s.client->release();
          s.released = true;
        } else {
          s.client->poll();
        }
        break;
      case 5:
        // The published handle stays: firers keep aiming at it.
        s.client.reset();
        totals_.add(*s.counter);
        s.counter.reset();
        break;
    }
  }

  // One firer: a fixed number of notifications at whatever the slots hold.
  void fire(int firer) {
    std::vector<Event> events(kKinds);
    for (int k = 0; k < kKinds; ++k) {
      events[k].kind = static_cast<Kind>(k);
      events[k].payload.assign(kPayloadSize, kPattern);
      events[k].user_id = kUserId;
      events[k].text = "evt";
    }
    for (int i = 0; i < kFiresPerFirer; ++i) {
      vlox_csdk* handle = handles_[(i * 5 + firer) % kSlots].load();
      const int kind = (i / 4 + firer) % kKinds;
      bool sent = true;
      if (handle == nullptr)
        sent = false;
      else if (i % 4 == 0)
        callHandler(handle, static_cast<Kind>(kind));
      else if (i % 4 != 3)
        sent = vloxsim::fire(handle, events[kind], Where::Caller);
      else
        sent = vloxsim::fire(handle, events[kind],
                             i % 32 == 3 ? Where::LibraryThread : Where::NextPoll);
      if (sent) attempted_[kind].fetch_add(1);
      progress_.fetch_add(1);
    }
  }

  static void callHandler(vlox_csdk* h, Kind kind) {
    unsigned char payload[kPayloadSize];
    for (unsigned char& b : payload) b = kPattern;
    vlox_metadata meta{"racer", kUserId};
    session_info session{};
    participant_info participant{1, "p"};
    switch (kind) {
      case Kind::JoinConfirm:
        vlox::Client::handleJoinConfirm(h, 0);
        break;
      case Kind::SessionUpdate:
        vlox::Client::handleSessionUpdate(h, 1, &session);
        break;
      case Kind::UserUpdate:
        vlox::Client::handleUserUpdate(h, 3, &participant);
        break;
      case Kind::AudioData:
        vlox::Client::handleAudioData(h, payload, kPayloadSize, 1, &meta);
        break;
      case Kind::VideoData:
        vlox::Client::handleVideoData(h, payload, kPayloadSize, 1, &meta);
        break;
      case Kind::DsData:
        vlox::Client::handleDsData(h, payload, kPayloadSize, 1, &meta);
        break;
      case Kind::TranscriptData:
        vlox::Client::handleTranscriptData(h, payload, kPayloadSize, 1, &meta);
        break;
      case Kind::Leave:
        vlox::Client::handleLeave(h, 0);
        break;
      case Kind::EventEx:
        vlox::Client::handleEventEx(h, "evt", 3);
        break;
    }
  }

  uint64_t attempted(Kind kind) const { return attempted_[static_cast<int>(kind)].load(); }

  Slot slots_[kSlots];
  std::atomic<vlox_csdk*> handles_[kSlots] = {};
  std::vector<vlox_csdk*> seen_;
  std::atomic<uint64_t> progress_{0};
  std::atomic<uint64_t> attempted_[kKinds] = {};
  std::atomic<int> bad_{0};
  Counter totals_;
};

TEST_F(RaceTest, HandlersNeverOutliveTheirClients) {
  std::vector<std::thread> firers;
  for (int t = 0; t < kFirers; ++t) firers.emplace_back([this, t] { fire(t); });

  constexpr int kRounds = kSlots * kVisitsPerSlot;
  constexpr uint64_t kAllFires = uint64_t{kFirers} * kFiresPerFirer;
  for (int round = 0; round < kRounds; ++round) {
    // Keep pace with the firers so that both sides overlap however the threads
    // are scheduled; the firers never wait for this thread.
    const uint64_t due = kAllFires * static_cast<uint64_t>(round) / kRounds;
    while (progress_.load() < due) std::this_thread::yield();
    visit(round % kSlots);
  }
  for (auto& t : firers) t.join();

  // Every slot ends with a joined, unreleased client that still dispatches.
  Event frame;
  frame.kind = Kind::AudioData;
  frame.payload.assign(kPayloadSize, kPattern);
  frame.user_id = kUserId;
  for (Slot& s : slots_) {
    ASSERT_TRUE(s.client && !s.released);
    const uint64_t before = s.counter->frames;
    ASSERT_TRUE(vloxsim::fire(s.client->sdkHandle(), frame));
    EXPECT_EQ(s.counter->frames, before + 1);
    s.client.reset();
    totals_.add(*s.counter);
    s.counter.reset();
  }

  for (vlox_csdk* h : seen_) EXPECT_EQ(vlox::Client::getClient(h), nullptr);
  EXPECT_EQ(bad_.load(), 0);
  EXPECT_EQ(totals_.bytes, totals_.frames * kPayloadSize);
  EXPECT_LE(totals_.frames, attempted(Kind::AudioData) + attempted(Kind::VideoData) +
                                attempted(Kind::DsData) + attempted(Kind::TranscriptData) + kSlots);
  EXPECT_LE(totals_.joins, attempted(Kind::JoinConfirm));
  EXPECT_LE(totals_.sessions, attempted(Kind::SessionUpdate));
  EXPECT_LE(totals_.users, attempted(Kind::UserUpdate));
  EXPECT_LE(totals_.leaves, attempted(Kind::Leave));
  EXPECT_LE(totals_.texts, attempted(Kind::EventEx));
}

// Media callbacks set, removed with an empty function and cleared all at once
// while library threads report frames of every media kind. A removed function
// never runs once its removal has returned, and a frame reaches only the
// function of its own kind.
TEST_F(RaceTest, AMediaCallbackRemovedNeverRunsOnceItsRemovalHasReturned) {
  using Handler = void (*)(vlox_csdk*, unsigned char*, int, unsigned long, vlox_metadata*);
  const Handler handlers[] = {&vlox::Client::handleAudioData, &vlox::Client::handleVideoData,
                              &vlox::Client::handleDsData, &vlox::Client::handleTranscriptData};
  const MediaSetter setters[] = {&vlox::Client::setOnAudioData, &vlox::Client::setOnVideoData,
                                 &vlox::Client::setOnDeskshareData,
                                 &vlox::Client::setOnTranscriptData};
  constexpr int kMediaKinds = 4;
  constexpr int kChanges = 20000;
  // One registration: the kind it was made for, and whether its removal has
  // returned. Kept to the end, as a frame may still hold the function.
  struct Token {
    int kind;
    std::atomic<bool> removed{false};
    std::atomic<uint64_t> calls{0};
  };
  vlox::Client client;
  joinQuietly(client);
  vlox_csdk* handle = client.sdkHandle();
  std::vector<std::unique_ptr<Token>> tokens;
  Token* current[kMediaKinds] = {};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> fired{0};
  std::atomic<int> bad{0};
  auto install = [&](int kind) {
    tokens.push_back(std::make_unique<Token>());
    Token* t = tokens.back().get();
    t->kind = kind;
    const MediaSetter setter = setters[kind];
    (client.*setter)([t, kind, &bad](const std::vector<unsigned char>& bytes, unsigned long ts,
                                     const vlox::Metadata&) {
      if (t->removed.load() || bytes.size() != size_t{kPayloadSize} ||
          ts != static_cast<unsigned long>(kind))
        bad.fetch_add(1);
      t->calls.fetch_add(1, std::memory_order_relaxed);
    });
    if (current[kind] != nullptr) current[kind]->removed.store(true);
    current[kind] = t;
  };
  auto remove = [&](int kind) {
    const MediaSetter setter = setters[kind];
    (client.*setter)({});
    if (current[kind] != nullptr) current[kind]->removed.store(true);
    current[kind] = nullptr;
  };

  std::vector<std::thread> firers;
  for (int f = 0; f < kFirers; ++f)
    firers.emplace_back([&, f] {
      unsigned char payload[kPayloadSize];
      for (unsigned char& b : payload) b = kPattern;
      vlox_metadata meta{"racer", kUserId};
      for (int i = f; !done.load(std::memory_order_relaxed); ++i) {
        const int kind = i % kMediaKinds;
        handlers[kind](handle, payload, kPayloadSize, static_cast<unsigned long>(kind), &meta);
        fired.fetch_add(1, std::memory_order_relaxed);
      }
    });
  for (int i = 0; i < kChanges; ++i) {
    // Keep pace with the firers, so that changes and frames overlap however
    // the threads are scheduled.
    while (fired.load(std::memory_order_relaxed) < static_cast<uint64_t>(i))
      std::this_thread::yield();
    const int kind = (i / 3) % kMediaKinds;
    switch (i % 7) {
      case 0:
      case 2:
      case 4:
        install(kind);
        break;
      case 6:
        client.clearCallbacks();
        for (Token*& t : current) {
          if (t != nullptr) t->removed.store(true);
          t = nullptr;
        }
        break;
      default:
        remove(kind);
    }
  }
  done.store(true);
  for (auto& t : firers) t.join();

  EXPECT_EQ(bad.load(), 0);
  uint64_t calls = 0;
  for (const auto& t : tokens) calls += t->calls.load();
  EXPECT_GT(calls, 0u);
}

}  // namespace
