// Lock order between the core and a library that reports during its calls. In
// the stand-in's lock-order mode a call first makes a library thread report to
// the same handle and waits for the handler, as a real library may. A core that
// held its mutex across such a call would wait for its own handler.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "watchdog.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = std::chrono::milliseconds(10000);
constexpr auto kWatchdog = std::chrono::seconds(60);
const char kReportText[] = "{\"event\":\"REPORTED_DURING_A_CALL\"}";

vloxsim::Event reportDuringCall() {
  vloxsim::Event e;
  e.kind = vloxsim::Kind::EventEx;
  e.text = kReportText;
  return e;
}

// What the client's extended-event callback saw, from any thread.
struct Seen {
  std::mutex mutex;
  int reports = 0;
  std::thread::id thread;

  void listen(vlox::Client& client) {
    client.setOnEventEx([this](const std::string& text) {
      if (text != kReportText) return;
      std::lock_guard<std::mutex> lock(mutex);
      ++reports;
      thread = std::this_thread::get_id();
    });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports;
  }
};

std::string describe(const std::vector<vloxsim::FirstReport>& made) {
  std::string out;
  for (const auto& r : made) out += r.function + (r.stalled ? " stalled; " : " returned; ");
  return out.empty() ? "no report was made" : out;
}

class LockOrderTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    vlox::Client::initialize("", 1, "");
  }
  // A client whose join is confirmed, so that subscriptions go to the library.
  static void joinAndConfirm(vlox::Client& client) {
    joinQuietly(client);
    vloxsim::Event confirm;
    confirm.kind = vloxsim::Kind::JoinConfirm;
    ASSERT_TRUE(vloxsim::fire(client.sdkHandle(), confirm));
    ASSERT_TRUE(client.joinConfirmed());
  }
};

TEST_F(LockOrderTest, EveryCallLetsTheLibraryReportToItsHandleFirst) {
  struct Case {
    const char* function;
    std::function<void(vlox::Client&)> before;
    std::function<void(vlox::Client&)> call;
    bool reaches_callback;  // the client is still registered during the call
  };
  const Case cases[] = {
      {"vlox_subscribe_event", [](vlox::Client& c) { joinAndConfirm(c); },
       [](vlox::Client& c) {
         c.subscribeEvent({5, 6});
       },
       true},
      {"vlox_unsubscribe_event", [](vlox::Client& c) { joinAndConfirm(c); },
       [](vlox::Client& c) { c.unsubscribeEvent({5}); }, true},
      {"vlox_join", [](vlox::Client& c) { joinQuietly(c); },
       [](vlox::Client& c) { c.join("uuid-2", "stream-2", "signature", "wss://quiet", 0); }, true},
      {"vlox_set_callbacks", [](vlox::Client& c) { joinQuietly(c); },
       [](vlox::Client& c) { c.join("uuid-2", "stream-2", "signature", "wss://quiet", 0); }, true},
      {"vlox_config", [](vlox::Client& c) { joinQuietly(c); },
       [](vlox::Client& c) { c.enableVideo(true); }, true},
      // A media-data registration sends the configuration with it.
      {"vlox_config", [](vlox::Client& c) { joinQuietly(c); },
       [](vlox::Client& c) {
         c.setOnVideoData(
             [](const std::vector<unsigned char>&, unsigned long, const vlox::Metadata&) {});
       },
       true},
      {"vlox_poll", [](vlox::Client& c) { joinQuietly(c); }, [](vlox::Client& c) { c.poll(); },
       true},
      // Whether the client is still registered while it gives its handle back
      // is the core's choice; the call must not stall either way.
      {"vlox_release", [](vlox::Client& c) { joinQuietly(c); },
       [](vlox::Client& c) { c.release(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    vloxsim::reset();
    Watchdog watchdog(std::string("a call of ") + c.function, kWatchdog);
    Seen seen;
    vlox::Client client;
    seen.listen(client);
    c.before(client);
    vloxsim::reportFirst(c.function, reportDuringCall(), 1, kPatience);
    c.call(client);
    const auto made = vloxsim::firstReports();
    ASSERT_EQ(made.size(), 1u) << describe(made);
    EXPECT_FALSE(made[0].stalled)
        << c.function << " waited in vain for a handler of its own handle: the core holds a "
        << "lock across the call that its handler takes";
    if (c.reaches_callback) {
      EXPECT_EQ(seen.count(), 1) << "the report had not reached the callback when " << c.function
                                 << " returned";
      EXPECT_NE(seen.thread, std::this_thread::get_id());
    }
  }
}

TEST_F(LockOrderTest, DestructionUnregistersBeforeItGivesTheHandleBack) {
  Watchdog watchdog("destroying a client", kWatchdog);
  Seen seen;
  auto client = std::make_unique<vlox::Client>();
  seen.listen(*client);
  joinQuietly(*client);
  vloxsim::reportFirst("vlox_release", reportDuringCall(), 1, kPatience);
  client.reset();
  const auto made = vloxsim::firstReports();
  ASSERT_EQ(made.size(), 1u) << describe(made);
  EXPECT_FALSE(made[0].stalled) << "the destructor waited for a handler of its own handle";
  EXPECT_EQ(seen.count(), 0)
      << "a report made while the destructor gave the handle back reached the client: the "
      << "handle was given back before the client was unregistered";
}

TEST_F(LockOrderTest, AJoinConfirmedWhileReleaseGivesTheHandleBackFlushesNothing) {
  // The confirmation is reported from inside vlox_release: the client has let
  // its handle go but is still registered, so the handler finds it.
  Watchdog watchdog("a join confirmed during release", kWatchdog);
  vlox::Client client;
  joinQuietly(client);
  client.subscribeEvent({5, 6});
  vloxsim::Event confirm;
  confirm.kind = vloxsim::Kind::JoinConfirm;
  vloxsim::reportFirst("vlox_release", confirm, 1, kPatience);
  vloxsim::clearCalls();
  testing::internal::CaptureStderr();
  client.release();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const auto made = vloxsim::firstReports();
  ASSERT_EQ(made.size(), 1u) << describe(made);
  EXPECT_FALSE(made[0].stalled);
  EXPECT_TRUE(callsOf("vlox_subscribe_event").empty());
  EXPECT_TRUE(client.pendingSubscriptions().empty());
  EXPECT_FALSE(client.joinConfirmed());
}

TEST_F(LockOrderTest, AJoinConfirmedDuringTheJoinFlushesTheWaitingSubscriptions) {
  // A report during the join of a confirmed client runs the join-confirm flush
  // on the library's thread, while the driving thread is inside vlox_join.
  Watchdog watchdog("a join confirmed during the call", kWatchdog);
  vlox::Client client;
  joinQuietly(client);
  client.subscribeEvent({5});
  vloxsim::Event confirm;
  confirm.kind = vloxsim::Kind::JoinConfirm;
  vloxsim::reportFirst("vlox_join", confirm, 1, kPatience);
  client.join("uuid-2", "stream-2", "signature", "wss://quiet", 0);
  const auto made = vloxsim::firstReports();
  ASSERT_EQ(made.size(), 1u) << describe(made);
  EXPECT_FALSE(made[0].stalled) << "vlox_join waited for the join confirmation it reported";
  EXPECT_TRUE(client.joinConfirmed());
  EXPECT_EQ(client.subscribedEvents(), std::vector<int>{5});
}

// The mode itself, through the library's C interface.
std::atomic<int> g_reports{0};
std::mutex g_handler_lock;

void countingLeave(vlox_csdk*, int) { ++g_reports; }
void lockingLeave(vlox_csdk*, int) {
  std::lock_guard<std::mutex> lock(g_handler_lock);
  ++g_reports;
}

vloxsim::Event leave() {
  vloxsim::Event e;
  e.kind = vloxsim::Kind::Leave;
  return e;
}

TEST_F(LockOrderTest, TheModeReportsOncePerArmingAndOnlyToLiveHandles) {
  Watchdog watchdog("the lock-order mode", kWatchdog);
  g_reports = 0;
  vlox_csdk* handle = vlox_alloc();
  vlox_callbacks table{};
  table.on_leave = countingLeave;
  ASSERT_EQ(vlox_set_callbacks(handle, &table), 0);
  vloxsim::reportFirst("vlox_poll", leave(), 2, kPatience);
  EXPECT_EQ(vlox_poll(nullptr), 2);                  // no handle: the arming waits
  EXPECT_EQ(vlox_config(handle, nullptr, 0, 0), 0);  // another function
  EXPECT_EQ(g_reports, 0);
  vloxsim::inject("vlox_poll", 1);
  EXPECT_EQ(vlox_poll(handle), 1);  // the report comes before the injected answer
  EXPECT_EQ(g_reports, 1);
  EXPECT_EQ(vlox_poll(handle), 0);
  EXPECT_EQ(vlox_poll(handle), 0);  // both armings used
  EXPECT_EQ(g_reports, 2);
  const auto made = vloxsim::firstReports();
  ASSERT_EQ(made.size(), 2u);
  for (const auto& r : made) {
    EXPECT_EQ(r.function, "vlox_poll");
    EXPECT_EQ(r.handle, vloxsim::handleId(handle));
    EXPECT_FALSE(r.stalled);
  }
  EXPECT_EQ(vlox_release(handle), 0);
}

TEST_F(LockOrderTest, TheModeCountsAStallAndTheCallGoesOn) {
  Watchdog watchdog("a stalled report", kWatchdog);
  g_reports = 0;
  vlox_csdk* handle = vlox_alloc();
  vlox_callbacks table{};
  table.on_leave = lockingLeave;
  ASSERT_EQ(vlox_set_callbacks(handle, &table), 0);
  vloxsim::reportFirst("vlox_subscribe_event", leave(), 1, 100ms);
  int events[] = {5};
  {
    std::lock_guard<std::mutex> held(g_handler_lock);  // held across the call: the fault
    EXPECT_EQ(vlox_subscribe_event(handle, events, 1), 0);
    EXPECT_EQ(g_reports, 0);
  }
  const auto made = vloxsim::firstReports();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].stalled);
  vloxsim::reset();  // waits for the report, which can now take the lock
  EXPECT_EQ(g_reports, 1);
  EXPECT_EQ(vlox_release(handle), 0);
}

}  // namespace
