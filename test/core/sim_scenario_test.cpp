// The stand-in's scenarios of a simulated meeting that does not simply run:
// a connection that drops (interrupt=), joins refused (refuse=) and a session
// that pauses (pause=).
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "sim_recorder.h"

namespace {

using simtest::Frame;
using simtest::Recorder;

class SimScenarioTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    vlox::Client::initialize("", 1, "");
  }

  // A client of L16 audio with everything listened to.
  static std::unique_ptr<vlox::Client> listening(Recorder& rec) {
    auto client = std::make_unique<vlox::Client>();
    client->setAudioParams(vlox::AudioParams(2, 1, 1, 1, 2, 20, 320));  // L16, 16 kHz, mono
    rec.listen(*client);
    rec.listenToUsers(*client);
    rec.listenToMedia(*client);
    return client;
  }

  static std::set<int> present(const Recorder& rec) {
    std::set<int> ids;
    for (const auto& u : rec.users()) {
      if (u.event == 0)
        ids.insert(u.id);
      else
        ids.erase(u.id);
    }
    return ids;
  }
};

TEST_F(SimScenarioTest, ADroppedConnectionEndsTheStreamAndAJoinAgainGoesOnWithTheMeeting) {
  const std::string url = "sim:participants=3&seconds=4&pace=0&seed=3&interrupt=1.5,2.5";
  // The recorders outlive the clients that report into them.
  Recorder first, second, third, fourth;
  auto client = listening(first);
  client->join("uuid-1", "stream-1", "signature", url, 0);
  ASSERT_TRUE(first.waitForLeave());
  EXPECT_EQ(first.leaves(), std::vector<int>{12});  // STOP_BC_MEETING_CONNECTION_INTERRUPTED
  const std::vector<Frame> before = first.frames(Recorder::kAudio);
  ASSERT_FALSE(before.empty());
  EXPECT_LT(before.back().timestamp, 1500u);
  const std::set<int> there = present(first);

  // The same meeting again, on a new client as on the old one.
  auto again = listening(second);
  again->join("uuid-1", "stream-1", "signature", url, 0);
  ASSERT_TRUE(second.waitForLeave());
  EXPECT_EQ(second.leaves(), std::vector<int>{12});
  const std::vector<std::string> order = second.order();
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "join");
  EXPECT_EQ(order[1], "session");
  EXPECT_EQ(second.joins(), std::vector<int>{0});
  // Who is there is told again, from the meeting's time on.
  std::set<int> told;
  for (const auto& u : second.users())
    if (u.event == 0) told.insert(u.id);
  EXPECT_EQ(told, there);
  const std::vector<Frame> between = second.frames(Recorder::kAudio);
  ASSERT_FALSE(between.empty());
  EXPECT_EQ(between.front().timestamp, 1500u);
  EXPECT_LT(between.back().timestamp, 2500u);

  client = listening(third);
  client->join("uuid-1", "stream-1", "signature", url, 0);
  ASSERT_TRUE(third.waitForLeave());
  EXPECT_EQ(third.leaves(), std::vector<int>{6});  // the meeting ended
  EXPECT_EQ(third.frames(Recorder::kAudio).front().timestamp, 2500u);
  EXPECT_TRUE(present(third).empty());

  // Over: the next join plays the meeting from its beginning.
  client = listening(fourth);
  client->join("uuid-1", "stream-1", "signature", url, 0);
  ASSERT_TRUE(fourth.waitForLeave());
  EXPECT_EQ(fourth.frames(Recorder::kAudio).front().timestamp, 0u);
}

TEST_F(SimScenarioTest, TheMeetingsClockRunsOnWhileNobodyIsJoined) {
  const std::string url = "sim:participants=2&seconds=30&pace=10&interrupt=1";
  Recorder first, second, other;
  auto client = listening(first);
  client->join("uuid-1", "stream-1", "signature", url, 0);
  ASSERT_TRUE(first.waitForLeave());
  // 300 ms away are at least 3 s of the meeting at pace 10.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  client = listening(second);
  client->join("uuid-1", "stream-1", "signature", url, 0);
  ASSERT_TRUE(second.waitForAudio(1));
  client->release();
  EXPECT_GE(second.frames(Recorder::kAudio).front().timestamp, 4000u);
  // Another meeting (another first string) has a clock of its own.
  client = listening(other);
  client->join("uuid-2", "stream-1", "signature", url, 0);
  ASSERT_TRUE(other.waitForAudio(1));
  client->release();
  EXPECT_EQ(other.frames(Recorder::kAudio).front().timestamp, 0u);
}

TEST_F(SimScenarioTest, RefusedJoinsAreConfirmedWithANonzeroCodeAndNothingElse) {
  const std::string url = "sim:participants=2&seconds=1&pace=0&refuse=2";
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    Recorder rec;
    auto client = listening(rec);
    client->join("uuid-1", "stream-1", "signature", url, 0);
    if (attempt < 2) {
      ASSERT_TRUE(rec.waitForConfirmation());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      client->release();
      EXPECT_EQ(rec.joins(), std::vector<int>{1});
      EXPECT_EQ(rec.count(), 1u);
    } else {
      ASSERT_TRUE(rec.waitForLeave());
      EXPECT_EQ(rec.joins(), std::vector<int>{0});
      EXPECT_EQ(rec.leaves(), std::vector<int>{6});
      EXPECT_EQ(rec.frames(Recorder::kAudio).front().timestamp, 0u);
    }
  }
}

TEST_F(SimScenarioTest, APausedSessionSendsNoMedia) {
  Recorder rec;
  auto client = listening(rec);
  client->join("uuid-1", "stream-1", "signature", "sim:participants=2&seconds=3&pace=0&pause=1-2",
               0);
  ASSERT_TRUE(rec.waitForLeave());
  std::vector<std::pair<int, int>> sessions;
  for (const auto& s : rec.sessions()) sessions.emplace_back(s.first, s.second.status());
  // add, pause (status 1, paused), resume (status 0), stop
  EXPECT_EQ(sessions, (std::vector<std::pair<int, int>>{{1, 0}, {3, 1}, {4, 0}, {2, 0}}));
  for (int kind = 0; kind < Recorder::kMediaKinds; ++kind) {
    for (const Frame& f : rec.frames(static_cast<Recorder::Media>(kind))) {
      EXPECT_FALSE(f.timestamp >= 1000 && f.timestamp < 2000) << kind << " at " << f.timestamp;
    }
  }
  EXPECT_FALSE(rec.frames(Recorder::kAudio).empty());
}

TEST_F(SimScenarioTest, MalformedScenariosAreRefused) {
  for (const char* url :
       {"sim:interrupt=0", "sim:interrupt=2,1", "sim:interrupt=", "sim:interrupt=1,,2",
        "sim:refuse=-1", "sim:refuse=x", "sim:pause=2-1", "sim:pause=1", "sim:pause=1-1"}) {
    SCOPED_TRACE(url);
    vlox::Client client;
    Recorder rec;
    rec.listen(client);
    EXPECT_VLOX_THROW(client.join("uuid-1", "stream-1", "signature", url, 0), 5,
                      "join failed: Invalid arguments");
  }
}

}  // namespace
