// Callback registrations and the nine handlers of the library's callback table.
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "fixture.h"

namespace {

using vloxsim::Event;
using vloxsim::Kind;
using vloxsim::Where;

// Checks how the library's events reach the callbacks registered on a vlox::Client, either by
// firing simulated events through vloxsim::fire or by calling the client's static handlers
// directly. record() points all nine callbacks at one Seen, and the tests then compare what was
// collected, or check that nothing was. kMediaKinds ties each media kind to its setter and bit, so
// that one loop covers all four. Tests that fire events join the client first, and those that
// inspect library calls use vloxsim::clearCalls() to discard the calls made during setup.
struct Frame {
  std::vector<unsigned char> bytes;
  unsigned long timestamp;
  std::string user_name;
  int user_id;
};

// Everything the nine callbacks of one client received.
struct Seen {
  std::vector<int> joins;
  std::vector<std::pair<int, std::string>> sessions;  // event code, session id
  std::vector<std::pair<int, int>> users;             // event code, participant id
  std::map<Kind, std::vector<Frame>> media;
  std::vector<int> leaves;
  std::vector<std::string> texts;
  std::vector<std::thread::id> threads;  // thread of every invocation

  // Each callback set by record() pushes one thread id before anything else, so this counts
  // invocations of any kind. Zero means that no callback ran at all.
  size_t total() const { return threads.size(); }
  // Sums over all kinds. A lookup such as media[kind] may insert an empty vector, which leaves the
  // sum unchanged.
  size_t frames() const {
    size_t n = 0;
    for (const auto& entry : media) n += entry.second.size();
    return n;
  }
};

using MediaSetter = void (vlox::Client::*)(vlox::Client::MediaCallback);

struct MediaKind {
  Kind kind;
  MediaSetter setter;
  // Value this kind adds to mediaTypes(). The bits don't overlap, so all four together give 1 + 2
  // + 4 + 8 = 15.
  int bit;
};

// The handlers array in SwitchedOnKindWithoutCallbackReadsNoneOfTheLibrarysData is indexed in
// parallel with this table, so a reordering or a new entry must be made in both.
const MediaKind kMediaKinds[] = {
    {Kind::AudioData, &vlox::Client::setOnAudioData, 1},
    {Kind::VideoData, &vlox::Client::setOnVideoData, 2},
    {Kind::DsData, &vlox::Client::setOnDeskshareData, 4},
    {Kind::TranscriptData, &vlox::Client::setOnTranscriptData, 8},
};

class DispatchTest : public CoreTest {
 protected:
  // Registers all nine callbacks of `client`, recording into `seen`.
  static void record(vlox::Client& client, Seen& seen) {
    // The callbacks copy this lambda but share `seen` by reference. A test can therefore assign a
    // fresh Seen() to restart the recording without registering again, and `seen` must exist for
    // as long as events may be delivered.
    auto here = [&seen] { seen.threads.push_back(std::this_thread::get_id()); };
    client.setOnJoinConfirm([&seen, here](int code) {
      here();
      seen.joins.push_back(code);
    });
    client.setOnSessionUpdate([&seen, here](int event, const vlox::Session& s) {
      here();
      seen.sessions.emplace_back(event, s.sessionId());
    });
    client.setOnUserUpdate([&seen, here](int event, const vlox::Participant& p) {
      here();
      seen.users.emplace_back(event, p.id());
    });
    for (const MediaKind& m : kMediaKinds) {
      // A copy for the lambda to capture, so that one callback body can serve all four setters and
      // still file each frame under its own kind.
      Kind kind = m.kind;
      (client.*m.setter)([&seen, here, kind](const std::vector<unsigned char>& bytes,
                                             unsigned long ts, const vlox::Metadata& meta) {
        here();
        seen.media[kind].push_back({bytes, ts, meta.userName(), meta.userId()});
      });
    }
    client.setOnLeave([&seen, here](int reason) {
      here();
      seen.leaves.push_back(reason);
    });
    client.setOnEventEx([&seen, here](const std::string& text) {
      here();
      seen.texts.push_back(text);
    });
  }

  static Event media(Kind kind, std::vector<unsigned char> bytes) {
    Event e;
    e.kind = kind;
    e.payload = std::move(bytes);
    // Needs more than 32 bits: cut to 32 it would become 0x34567890, and the comparison in the
    // size test would fail.
    e.timestamp = 0x1234567890ul;
    e.user_name = "ann";
    e.user_id = 42;
    return e;
  }
};

TEST_F(DispatchTest, UnknownHandleDoesNothingInAnyHandler) {
  vlox::Client client;
  Seen seen;
  record(client, seen);
  joinQuietly(client);
  // Registering the user callback has already queued 2, 3 and 4, and this adds 5. A join
  // confirmation that wrongly reached this client would flush the list, which the check at the end
  // would show.
  client.subscribeEvent({5});
  vlox::Client released;
  // Records into the same `seen` as the live client, so a delivery through either of them is
  // counted.
  record(released, seen);
  // The handle has to be read before release(), so that the test still holds the old value
  // afterwards.
  vlox_csdk* stale = released.sdkHandle();
  released.release();
  int not_a_handle = 0;
  vlox_csdk* unknown = reinterpret_cast<vlox_csdk*>(&not_a_handle);

  unsigned char byte = 1;
  vlox_metadata meta{"ann", 1};
  session_info session{};
  participant_info participant{1, "bob"};
  // Every call carries otherwise usable arguments, such as one byte with size 1 and real metadata,
  // so the handle is the only reason left for a handler to do nothing.
  const std::function<void(vlox_csdk*)> handlers[] = {
      [](vlox_csdk* h) { vlox::Client::handleJoinConfirm(h, 0); },
      [&](vlox_csdk* h) { vlox::Client::handleSessionUpdate(h, 1, &session); },
      [&](vlox_csdk* h) { vlox::Client::handleUserUpdate(h, 3, &participant); },
      [&](vlox_csdk* h) { vlox::Client::handleAudioData(h, &byte, 1, 5, &meta); },
      [&](vlox_csdk* h) { vlox::Client::handleVideoData(h, &byte, 1, 5, &meta); },
      [&](vlox_csdk* h) { vlox::Client::handleDsData(h, &byte, 1, 5, &meta); },
      [&](vlox_csdk* h) { vlox::Client::handleTranscriptData(h, &byte, 1, 5, &meta); },
      [](vlox_csdk* h) { vlox::Client::handleLeave(h, 0); },
      [](vlox_csdk* h) { vlox::Client::handleEventEx(h, "x", 1); },
  };
  // Joining and subscribing may have made library calls of their own. Clearing them means that the
  // final check sees only calls made by the handlers.
  vloxsim::clearCalls();
  // The cast gives nullptr the type of the other two handles, because a braced list in a
  // range-based for needs a single element type.
  for (vlox_csdk* handle : {unknown, stale, static_cast<vlox_csdk*>(nullptr)})
    for (const auto& handler : handlers) EXPECT_NO_THROW(handler(handle));
  EXPECT_EQ(seen.total(), 0u);
  EXPECT_FALSE(client.joinConfirmed());
  EXPECT_EQ(client.pendingSubscriptions(), (std::vector<int>{2, 3, 4, 5}));
  EXPECT_TRUE(vloxsim::calls().empty());
}

TEST_F(DispatchTest, MediaWithoutUsablePayloadOrMetadataIsDropped) {
  // Each case spoils one property of an otherwise valid three-byte event. The size overrides leave
  // the payload in place, so they test the reported size alone.
  const std::pair<const char*, std::function<void(Event&)>> cases[] = {
      {"size 0", [](Event& e) { e.override_size = true, e.size = 0; }},
      {"size -1", [](Event& e) { e.override_size = true, e.size = -1; }},
      {"empty payload", [](Event& e) { e.payload.clear(); }},
      {"null payload", [](Event& e) { e.null_payload = true; }},
      {"null metadata", [](Event& e) { e.null_metadata = true; }},
  };
  vlox::Client client;
  Seen seen;
  record(client, seen);
  joinQuietly(client);
  for (const MediaKind& m : kMediaKinds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.first);
      Event e = media(m.kind, {7, 8, 9});
      c.second(e);
      // A true result from fire() doesn't mean that a callback ran: all 4 x 5 = 20 events here
      // must return true, yet nothing may be recorded.
      ASSERT_TRUE(vloxsim::fire(client.sdkHandle(), e));
    }
  }
  EXPECT_EQ(seen.total(), 0u);
}

TEST_F(DispatchTest, EachMediaKindReachesOnlyItsCallbackWithExactlySizeBytes) {
  vlox::Client client;
  Seen seen;
  record(client, seen);
  joinQuietly(client);
  for (const MediaKind& m : kMediaKinds) {
    SCOPED_TRACE(static_cast<int>(m.kind));
    // Starts each kind from nothing, so that a single frame in total, found under this kind,
    // proves that the other three callbacks stayed silent.
    seen = Seen();
    Event e = media(m.kind, {7, 8, 9});
    e.override_size = true;
    // The payload holds 7, 8, 9 but the reported size is 1, so the callback must get just {7}. The
    // size decides, not the length of the payload.
    e.size = 1;
    ASSERT_TRUE(vloxsim::fire(client.sdkHandle(), e));
    ASSERT_EQ(seen.frames(), 1u);
    ASSERT_EQ(seen.media[m.kind].size(), 1u);
    const Frame& f = seen.media[m.kind][0];
    EXPECT_EQ(f.bytes, std::vector<unsigned char>{7});
    EXPECT_EQ(f.timestamp, 0x1234567890ul);
    EXPECT_EQ(f.user_name, "ann");
    EXPECT_EQ(f.user_id, 42);
  }
}

TEST_F(DispatchTest, NullRecordsAreDroppedAndRecordsAreDelivered) {
  vlox::Client client;
  Seen seen;
  record(client, seen);
  joinQuietly(client);
  for (Kind kind : {Kind::SessionUpdate, Kind::UserUpdate}) {
    Event e;
    e.kind = kind;
    e.code = 3;
    // The event has a valid kind and code but no session or participant record, so there is
    // nothing to build the callback's argument from.
    e.null_record = true;
    ASSERT_TRUE(vloxsim::fire(client.sdkHandle(), e));
  }
  EXPECT_EQ(seen.total(), 0u);

  // Complete records go through the same client and callbacks, which shows that the earlier
  // silence came from the missing records and not from the setup.
  Event session;
  session.kind = Kind::SessionUpdate;
  session.code = 1;
  session.session_id = "sess-9";
  Event user;
  user.kind = Kind::UserUpdate;
  user.code = 4;
  user.participant_id = 77;
  ASSERT_TRUE(vloxsim::fire(client.sdkHandle(), session));
  ASSERT_TRUE(vloxsim::fire(client.sdkHandle(), user));
  EXPECT_EQ(seen.sessions, (std::vector<std::pair<int, std::string>>{{1, "sess-9"}}));
  EXPECT_EQ(seen.users, (std::vector<std::pair<int, int>>{{4, 77}}));
}

TEST_F(DispatchTest, EventExTakesExactlyLengthBytes) {
  // The explicit length keeps the bytes after the NUL. Built from the literal alone, the string
  // would end after "ab".
  const std::string five("ab\0cd", 5);
  struct Case {
    const char* name;
    bool null_text;
    int length;
    // An empty list means that the callback must not run at all, which differs from running once
    // with an empty string.
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"embedded NUL", false, 5, {five}}, {"shorter length", false, 3, {std::string("ab\0", 3)}},
      {"length 0", false, 0, {}},         {"length -1", false, -1, {}},
      {"null text", true, 5, {}},
  };
  vlox::Client client;
  Seen seen;
  record(client, seen);
  joinQuietly(client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seen.texts.clear();
    Event e;
    e.kind = Kind::EventEx;
    e.text = five;
    e.null_text = c.null_text;
    e.override_length = true;
    // Replaces the text's own length of 5. With 3 the callback must get 'a', 'b' and the NUL, so
    // the text can't be treated as NUL-terminated.
    e.length = c.length;
    ASSERT_TRUE(vloxsim::fire(client.sdkHandle(), e));
    EXPECT_EQ(seen.texts, c.expected);
  }
}

TEST_F(DispatchTest, JoinConfirmWithoutCallbackStillFlushes) {
  vlox::Client client;
  joinQuietly(client);
  // No user callback is registered here, so 5 is the only pending event and the only one expected
  // in the flush.
  client.subscribeEvent({5});
  vloxsim::clearCalls();
  Event e;
  e.kind = Kind::JoinConfirm;
  ASSERT_TRUE(vloxsim::fire(client.sdkHandle(), e));
  EXPECT_TRUE(client.joinConfirmed());
  auto subscribes = callsOf("vlox_subscribe_event");
  ASSERT_EQ(subscribes.size(), 1u);
  EXPECT_EQ(subscribes[0].events, std::vector<int>{5});
}

TEST_F(DispatchTest, CodesReachTheCallbacksUnchanged) {
  vlox::Client client;
  Seen seen;
  record(client, seen);
  joinQuietly(client);
  // The last value is the smallest int, written as a subtraction because 2147483648 doesn't fit in
  // an int.
  const std::vector<int> codes = {0, 1, -1, 5, 123456, -2147483647 - 1};
  // Each code is sent once as a join confirmation and once as a leave, so both lists must end up
  // equal to `codes`, in the same order.
  for (int code : codes) {
    for (Kind kind : {Kind::JoinConfirm, Kind::Leave}) {
      Event e;
      e.kind = kind;
      e.code = code;
      ASSERT_TRUE(vloxsim::fire(client.sdkHandle(), e));
    }
  }
  EXPECT_EQ(seen.joins, codes);
  EXPECT_EQ(seen.leaves, codes);
}

TEST_F(DispatchTest, DeliveriesFromALibraryThreadAndInsidePollArrive) {
  vlox::Client client;
  Seen seen;
  record(client, seen);
  joinQuietly(client);
  vlox_csdk* handle = client.sdkHandle();
  const auto self = std::this_thread::get_id();

  Event leave;
  leave.kind = Kind::Leave;
  leave.code = 9;
  ASSERT_TRUE(vloxsim::fire(handle, leave, Where::LibraryThread));
  ASSERT_TRUE(vloxsim::fire(handle, media(Kind::AudioData, {1, 2}), Where::LibraryThread));
  // Checked right after fire() with no waiting, so the test relies on library-thread deliveries
  // being finished when fire() returns. It must be a fatal assertion because the next lines index
  // the two entries.
  ASSERT_EQ(seen.total(), 2u);
  EXPECT_NE(seen.threads[0], self);
  EXPECT_NE(seen.threads[1], self);

  seen = Seen();
  ASSERT_TRUE(vloxsim::fire(handle, leave, Where::NextPoll));
  ASSERT_TRUE(vloxsim::fire(handle, media(Kind::VideoData, {3}), Where::NextPoll));
  // Events fired for the next poll stay queued: nothing may arrive before client.poll(), which
  // then runs the callbacks on the calling thread.
  EXPECT_EQ(seen.total(), 0u);
  client.poll();
  EXPECT_EQ(seen.leaves, std::vector<int>{9});
  ASSERT_EQ(seen.media[Kind::VideoData].size(), 1u);
  EXPECT_EQ(seen.media[Kind::VideoData][0].bytes, (std::vector<unsigned char>{3}));
  for (auto id : seen.threads) EXPECT_EQ(id, self);
}

TEST_F(DispatchTest, EmptyMediaFunctionStillSwitchesTheTypeOn) {
  // Uses a new client for each kind, so mediaTypes() must equal that one bit, for example 4 for
  // deskshare, with nothing left over from earlier rounds.
  for (const MediaKind& m : kMediaKinds) {
    SCOPED_TRACE(m.bit);
    vlox::Client client;
    vloxsim::clearCalls();
    (client.*m.setter)({});
    EXPECT_EQ(client.mediaTypes(), m.bit);
    auto configs = callsOf("vlox_config");
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].handle, vloxsim::handleId(client.sdkHandle()));
    EXPECT_EQ(configs[0].ints[0], m.bit);
  }
}

TEST_F(DispatchTest, EmptyVideoFunctionRemovesTheCallbackAndResendsConfiguration) {
  vlox::Client client;
  Seen seen;
  record(client, seen);
  joinQuietly(client);
  vloxsim::clearCalls();
  client.setOnVideoData({});
  // Removing the video callback doesn't clear its bit: the mask stays 15 and is sent again in
  // full, while the video frame fired below is dropped.
  EXPECT_EQ(client.mediaTypes(), 1 | 2 | 4 | 8);
  auto configs = callsOf("vlox_config");
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0].ints[0], 15);
  ASSERT_TRUE(vloxsim::fire(client.sdkHandle(), media(Kind::VideoData, {1})));
  EXPECT_EQ(seen.total(), 0u);
}

// Memory that faults when read: a handler that copies from it crashes the test.
class Unreadable {
 public:
  Unreadable()
      : size_(static_cast<size_t>(sysconf(_SC_PAGESIZE))),
        page_(mmap(nullptr, size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {}
  ~Unreadable() { munmap(page_, size_); }
  // A copy would unmap the same page a second time, so copying is ruled out.
  Unreadable(const Unreadable&) = delete;
  Unreadable& operator=(const Unreadable&) = delete;
  unsigned char* bytes() const { return static_cast<unsigned char*>(page_); }
  int size() const { return static_cast<int>(size_); }

 private:
  // Must stay declared before page_: members are initialized in declaration order, and the mmap
  // call needs the size.
  size_t size_;
  void* page_;
};

TEST_F(DispatchTest, SwitchedOnKindWithoutCallbackReadsNoneOfTheLibrarysData) {
  using Handler = void (*)(vlox_csdk*, unsigned char*, int, unsigned long, vlox_metadata*);
  // In the same order as kMediaKinds, because the loop below picks the setter and the handler with
  // one index.
  const Handler handlers[] = {&vlox::Client::handleAudioData, &vlox::Client::handleVideoData,
                              &vlox::Client::handleDsData, &vlox::Client::handleTranscriptData};
  Unreadable page;
  // mmap reports failure as MAP_FAILED and not as null, and the constructor stores the result
  // unchecked.
  ASSERT_NE(page.bytes(), MAP_FAILED);
  // The struct itself can be read, but its name pointer leads into the protected page. Copying the
  // user name would therefore fault just as copying the payload would.
  vlox_metadata meta{reinterpret_cast<char*>(page.bytes()), 7};
  // Switched on with an empty function; or set, then removed with one; or
  // cleared with all callbacks. The other kinds keep theirs.
  const std::pair<const char*, std::function<void(vlox::Client&, const MediaKind&)>> ways[] = {
      {"never set", [](vlox::Client& c, const MediaKind& m) { (c.*m.setter)({}); }},
      {"removed",
       [](vlox::Client& c, const MediaKind& m) {
         (c.*m.setter)([](const std::vector<unsigned char>&, unsigned long, const vlox::Metadata&) {
           ADD_FAILURE() << "removed callback ran";
         });
         (c.*m.setter)({});
       }},
      {"cleared", [](vlox::Client& c, const MediaKind&) { c.clearCallbacks(); }},
  };
  for (const auto& way : ways) {
    for (size_t i = 0; i < std::size(kMediaKinds); ++i) {
      const MediaKind& m = kMediaKinds[i];
      SCOPED_TRACE(std::string(way.first) + ", bit " + std::to_string(m.bit));
      vlox::Client client;
      Seen seen;
      record(client, seen);
      joinQuietly(client);
      // Applied after record(), so the kind under test had a working callback until this point.
      way.second(client, m);
      // The kind must still be switched on, so that the silence below comes from the missing
      // callback and not from a disabled type.
      EXPECT_NE(client.mediaTypes() & m.bit, 0);
      // Calls the handler directly so that it gets the protected pointers themselves, with a
      // positive size that gives it no other reason to drop the frame.
      handlers[i](client.sdkHandle(), page.bytes(), page.size(), 5, &meta);
      EXPECT_EQ(seen.total(), 0u);
    }
  }
}

TEST_F(DispatchTest, UserUpdateRegistrationQueuesParticipantEventsUntilConfirmed) {
  vlox::Client client;
  joinQuietly(client);
  vloxsim::clearCalls();
  std::vector<int> users;
  client.setOnUserUpdate([&users](int, const vlox::Participant& p) { users.push_back(p.id()); });
  // The client has joined but isn't confirmed yet, so the registration only queues 2, 3 and 4. The
  // subscribe call follows with the confirmation, as one call for all three.
  EXPECT_EQ(client.pendingSubscriptions(), (std::vector<int>{2, 3, 4}));
  EXPECT_TRUE(callsOf("vlox_subscribe_event").empty());

  Event confirm;
  confirm.kind = Kind::JoinConfirm;
  ASSERT_TRUE(vloxsim::fire(client.sdkHandle(), confirm));
  auto subscribes = callsOf("vlox_subscribe_event");
  ASSERT_EQ(subscribes.size(), 1u);
  EXPECT_EQ(subscribes[0].events, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(subscribes[0].ints[0], 3);
  EXPECT_EQ(client.subscribedEvents(), (std::vector<int>{2, 3, 4}));

  Event user;
  user.kind = Kind::UserUpdate;
  user.participant_id = 5;
  ASSERT_TRUE(vloxsim::fire(client.sdkHandle(), user));
  EXPECT_EQ(users, std::vector<int>{5});
}

TEST_F(DispatchTest, UserUpdateRegistrationOnReleasedClientStoresThenThrows) {
  vlox::Client client;
  client.release();
  vloxsim::clearCalls();
  // Its use count shows whether the callback survived: one reference is held here and one by the
  // lambda's copy. A count of 2 after the exception means that the setter stored the callback
  // before it threw.
  auto token = std::make_shared<int>(0);
  EXPECT_VLOX_THROW(client.setOnUserUpdate([token](int, const vlox::Participant&) {}), 4,
                    "SDK not initialized");
  EXPECT_EQ(token.use_count(), 2);  // held by the client
  EXPECT_TRUE(vloxsim::calls().empty());
}

TEST_F(DispatchTest, ReplacedCallbackIsDestroyedDuringTheRegistration) {
  using Register = void (*)(vlox::Client&, const std::shared_ptr<int>&);
  const std::pair<const char*, Register> cases[] = {
      {"join confirm",
       [](vlox::Client& c, const std::shared_ptr<int>& t) { c.setOnJoinConfirm([t](int) {}); }},
      {"session",
       [](vlox::Client& c, const std::shared_ptr<int>& t) {
         c.setOnSessionUpdate([t](int, const vlox::Session&) {});
       }},
      {"user",
       [](vlox::Client& c, const std::shared_ptr<int>& t) {
         c.setOnUserUpdate([t](int, const vlox::Participant&) {});
       }},
      {"audio",
       [](vlox::Client& c, const std::shared_ptr<int>& t) {
         c.setOnAudioData(
             [t](const std::vector<unsigned char>&, unsigned long, const vlox::Metadata&) {});
       }},
      {"video",
       [](vlox::Client& c, const std::shared_ptr<int>& t) {
         c.setOnVideoData(
             [t](const std::vector<unsigned char>&, unsigned long, const vlox::Metadata&) {});
       }},
      {"deskshare",
       [](vlox::Client& c, const std::shared_ptr<int>& t) {
         c.setOnDeskshareData(
             [t](const std::vector<unsigned char>&, unsigned long, const vlox::Metadata&) {});
       }},
      {"transcript",
       [](vlox::Client& c, const std::shared_ptr<int>& t) {
         c.setOnTranscriptData(
             [t](const std::vector<unsigned char>&, unsigned long, const vlox::Metadata&) {});
       }},
      {"leave", [](vlox::Client& c, const std::shared_ptr<int>& t) { c.setOnLeave([t](int) {}); }},
      {"event ex",
       [](vlox::Client& c, const std::shared_ptr<int>& t) {
         c.setOnEventEx([t](const std::string&) {});
       }},
  };
  // One client serves all nine cases. Each case uses a different setter, so no case disturbs the
  // callback of another.
  vlox::Client client;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    c.second(client, first);
    // One reference is the local variable and the other is the callback stored in the client, with
    // no temporary copy left behind.
    EXPECT_EQ(first.use_count(), 2);
    c.second(client, second);
    // Back to 1 as soon as the second registration returns: the old callback is destroyed there
    // and doesn't linger until a later event or the client's end.
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(second.use_count(), 2);
  }
}

TEST_F(DispatchTest, LaterSessionUpdatesReachOnlyTheNewCallback) {
  vlox::Client client;
  joinQuietly(client);
  int first = 0;
  int second = 0;
  client.setOnSessionUpdate([&first](int, const vlox::Session&) { ++first; });
  // Replaces the first callback instead of adding to it, so the single event below must raise
  // `second` to 1 and leave `first` at 0.
  client.setOnSessionUpdate([&second](int, const vlox::Session&) { ++second; });
  Event e;
  e.kind = Kind::SessionUpdate;
  ASSERT_TRUE(vloxsim::fire(client.sdkHandle(), e));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

}  // namespace
