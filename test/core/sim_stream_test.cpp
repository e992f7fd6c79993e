// The stand-in library's simulated stream ("sim:" join URLs), observed through
// the core client.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "sim_recorder.h"

namespace {

using simtest::Bytes;
using simtest::Frame;
using simtest::Recorder;
using simtest::startsWith;
using simtest::UserUpdate;

int loudestSample(const Bytes& pcm) {
  int loudest = 0;
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const int sample = static_cast<int16_t>(pcm[i] | (pcm[i + 1] << 8));
    loudest = std::max(loudest, std::abs(sample));
  }
  return loudest;
}

class SimStreamTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    vlox::Client::initialize("", 1, "");
  }
};

class SimStreamModeTest : public SimStreamTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(SimStreamModeTest, ReportsAWholeMeeting) {
  const std::string mode = GetParam();
  Recorder rec;
  vlox::Client client;
  client.setAudioParams(vlox::AudioParams(2, 1, 1, 1, 2, 20, 320));  // L16, 16 kHz, mono, 20 ms
  client.setVideoParams(vlox::VideoParams(3, 5, 1, 3, 5));           // JPG, SD, 5 fps
  client.setDeskshareParams(vlox::DeskshareParams(3, 6, 1, 5));      // PNG, SD, 5 fps
  rec.listen(client);
  rec.listenToUsers(client);
  rec.listenToMedia(client);
  client.join("uuid-1", "stream-1", "signature",
              "sim:participants=3&seconds=4&pace=0&seed=3&mode=" + mode, 0);
  if (mode == "poll") {
    ASSERT_TRUE(rec.pollUntilLeave(client));
    EXPECT_EQ(rec.threads(), std::set<std::thread::id>{std::this_thread::get_id()});
  } else {
    ASSERT_TRUE(rec.waitForLeave());
    EXPECT_EQ(rec.threads().count(std::this_thread::get_id()), 0u);
  }

  const std::vector<std::string> order = rec.order();
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[0], "join");
  EXPECT_EQ(order[1], "session");
  EXPECT_EQ(order[order.size() - 2], "session");
  EXPECT_EQ(order.back(), "leave");
  EXPECT_EQ(rec.joins(), std::vector<int>{0});
  EXPECT_EQ(rec.leaves(), std::vector<int>{6});  // meeting ended

  const auto sessions = rec.sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].first, 1);  // add
  EXPECT_EQ(sessions[1].first, 2);  // stop
  EXPECT_FALSE(sessions[0].second.sessionId().empty());
  EXPECT_EQ(sessions[0].second.streamId(), "stream-1");
  EXPECT_EQ(sessions[0].second.meetingId(), "uuid-1");
  EXPECT_TRUE(sessions[0].second.isActive());

  // Everybody joins once and has left by the end.
  std::set<int> joined, left;
  for (const UserUpdate& u : rec.users()) {
    EXPECT_FALSE(u.name.empty());
    (u.event == 0 ? joined : left).insert(u.id);
  }
  EXPECT_EQ(joined.size(), 3u);
  EXPECT_EQ(left, joined);
  EXPECT_EQ(rec.eventNames(), (std::set<std::string>{"ACTIVE_SPEAKER_CHANGE", "PARTICIPANT_JOIN",
                                                     "PARTICIPANT_LEAVE"}));

  // What every frame of each kind looks like.
  const Bytes jpeg{0xFF, 0xD8, 0xFF}, png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const std::function<void(const Frame&)> checks[Recorder::kMediaKinds] = {
      [](const Frame& f) { EXPECT_EQ(f.data.size(), 640u); },
      [&](const Frame& f) { EXPECT_TRUE(startsWith(f.data, jpeg) && f.data.back() == 0xD9); },
      [&](const Frame& f) { EXPECT_TRUE(startsWith(f.data, png)); },
      [](const Frame& f) { EXPECT_FALSE(f.data.empty()); },
  };
  for (int kind = 0; kind < Recorder::kMediaKinds; ++kind) {
    SCOPED_TRACE(kind);
    const std::vector<Frame> frames = rec.frames(static_cast<Recorder::Media>(kind));
    ASSERT_FALSE(frames.empty());
    unsigned long last = 0;
    for (const Frame& f : frames) {
      EXPECT_GE(f.timestamp, last);   // milliseconds since the stream began
      EXPECT_LE(f.timestamp, 4000u);  // the last line is said at the end
      last = f.timestamp;
      EXPECT_EQ(joined.count(f.user_id), 1u);
      EXPECT_FALSE(f.user_name.empty());
      checks[kind](f);
    }
  }
  int loudest = 0;
  for (const Frame& f : rec.frames(Recorder::kAudio))
    loudest = std::max(loudest, loudestSample(f.data));
  EXPECT_GT(loudest, 3000);  // somebody speaks
}

INSTANTIATE_TEST_SUITE_P(Sim, SimStreamModeTest, ::testing::Values("thread", "poll"),
                         [](const ::testing::TestParamInfo<const char*>& mode) {
                           return std::string(mode.param);
                         });

TEST_F(SimStreamTest, SubscriptionsChooseTheEvents) {
  struct Case {
    const char* name;
    std::vector<int> subscribe;
    bool user_callback;  // subscribes 2, 3 and 4 as well
    bool refuse_flush;
    std::set<std::string> events;
  };
  const Case cases[] = {
      {"none", {}, false, false, {}},
      {"speaker", {2}, false, false, {"ACTIVE_SPEAKER_CHANGE"}},
      {"join and leave", {3, 4}, false, false, {"PARTICIPANT_JOIN", "PARTICIPANT_LEAVE"}},
      {"sharing", {5, 6}, false, false, {"SHARING_START", "SHARING_STOP"}},
      {"users",
       {},
       true,
       false,
       {"ACTIVE_SPEAKER_CHANGE", "PARTICIPANT_JOIN", "PARTICIPANT_LEAVE"}},
      {"users, refused", {}, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    vlox::Client client;
    rec.listen(client);
    if (c.user_callback) rec.listenToUsers(client);
    client.subscribeEvent(c.subscribe);
    if (c.refuse_flush) vloxsim::inject("vlox_subscribe_event", 5);
    client.join("uuid-1", "stream-1", "signature", "sim:seconds=4&pace=0&mode=poll", 0);
    ASSERT_TRUE(rec.pollUntilLeave(client));
    EXPECT_EQ(rec.eventNames(), c.events);
    EXPECT_EQ(rec.users().empty(), !c.user_callback || c.refuse_flush);
  }
}

TEST_F(SimStreamTest, OnlySwitchedOnMediaArrive) {
  for (int on : {1, 2, 4, 8, 0}) {
    SCOPED_TRACE(on);
    Recorder rec;
    vlox::Client client;
    rec.listen(client);
    rec.listenToMedia(client);  // switches all four on
    client.enableAudio(on == 1);
    client.enableVideo(on == 2);
    client.enableDeskshare(on == 4);
    client.enableTranscript(on == 8);
    client.join("uuid-1", "stream-1", "signature", "sim:seconds=4&pace=0&mode=poll", 0);
    ASSERT_TRUE(rec.pollUntilLeave(client));
    const int bits[] = {1, 2, 4, 8};
    for (int kind = 0; kind < Recorder::kMediaKinds; ++kind)
      EXPECT_EQ(rec.frames(static_cast<Recorder::Media>(kind)).empty(), bits[kind] != on);
    // The default audio record (OPUS, 48 kHz, stereo, 20 ms) gives Opus packets:
    // far smaller than the 3840 bytes of the PCM, each of one stereo frame
    // (the TOC byte's stereo flag set, frame count code 0).
    for (const Frame& f : rec.frames(Recorder::kAudio)) {
      ASSERT_FALSE(f.data.empty());
      EXPECT_LT(f.data.size(), 1000u);
      EXPECT_EQ(f.data[0] & 0x07, 0x04);
    }
  }
}

TEST_F(SimStreamTest, MalformedSimUrlIsRefused) {
  for (const char* url : {"sim:participants=0", "sim:participants=33", "sim:seconds=0",
                          "sim:seconds=ten", "sim:mode=fast", "sim:pace=-1", "sim:colour=red",
                          "sim:seed", "sim:start=-1", "sim:start=soon"}) {
    SCOPED_TRACE(url);
    Recorder rec;
    vlox::Client client;
    rec.listen(client);
    EXPECT_VLOX_THROW(client.join("uuid-1", "stream-1", "signature", url, 0), 5,
                      "join failed: Invalid arguments");
    client.poll();
    EXPECT_EQ(rec.count(), 0u);
  }
}

TEST_F(SimStreamTest, NothingArrivesOnceTheStreamIsCut) {
  enum class Cut { Release, Destroy, JoinAgain, Reset };
  for (Cut cut : {Cut::Release, Cut::Destroy, Cut::JoinAgain, Cut::Reset}) {
    SCOPED_TRACE(static_cast<int>(cut));
    Recorder rec;
    auto client = std::make_unique<vlox::Client>();
    rec.listen(*client);
    rec.listenToMedia(*client);
    client->join("uuid-1", "stream-1", "signature", "sim:seconds=3600&pace=0", 0);
    ASSERT_TRUE(rec.waitForAudio(50));
    switch (cut) {
      case Cut::Release:
        client->release();
        break;
      case Cut::Destroy:
        client.reset();
        break;
      case Cut::JoinAgain:
        client->join("uuid-2", "stream-2", "signature", "wss://quiet", 0);
        break;
      case Cut::Reset:
        vloxsim::reset();
        break;
    }
    const size_t seen = rec.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a stray frame
    EXPECT_EQ(rec.count(), seen);
    EXPECT_TRUE(rec.leaves().empty());
  }
}

// Polling a stream that reports from its own thread does no harm: the poll
// reports nothing of it, and the meeting comes whole from the stream's thread.
TEST_F(SimStreamTest, PollingAThreadStreamStepsNothing) {
  Recorder rec;
  vlox::Client client;
  rec.listen(client);
  rec.listenToMedia(client);
  client.setVideoParams(vlox::VideoParams(3, 7, 1, 3, 4));  // H264, SD, 4 fps
  client.join("uuid-1", "stream-1", "signature", "sim:participants=1&seconds=3&pace=0", 0);
  ASSERT_TRUE(rec.pollUntilLeave(client));
  client.release();
  EXPECT_EQ(rec.threads().count(std::this_thread::get_id()), 0U);
  const std::vector<Frame> frames = rec.frames(Recorder::kVideo);
  ASSERT_EQ(frames.size(), 12U);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].timestamp, i * 250);
    EXPECT_TRUE(startsWith(frames[i].data, {0, 0, 0, 1}));
  }
  EXPECT_EQ(rec.leaves().size(), 1U);
}

// Polls from two threads step a stream in turn: the pictures the stream
// paints and encodes pass from one polling thread to the other, and every
// frame comes once, in order. The main thread polls alone first, then the
// other alone until it has stepped a frame, then both at once (at pace 2 a
// poll steps only what is due by then).
TEST_F(SimStreamTest, PollsFromTwoThreadsStepAStreamOfPicturesInTurn) {
  Recorder rec;
  vlox::Client client;
  rec.listen(client);
  rec.listenToMedia(client);
  client.enableAudio(false);
  client.setVideoParams(vlox::VideoParams(3, 7, 2, 3, 25));      // H264, HD, 25 fps
  client.setDeskshareParams(vlox::DeskshareParams(3, 5, 2, 5));  // JPG, HD, 5 fps
  client.join("uuid-1", "stream-1", "signature",
              "sim:participants=2&seconds=2&pace=2&mode=poll&seed=4", 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  auto until = [&](const std::function<bool()>& done, bool poll) {
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (poll) client.poll();
      std::this_thread::yield();
    }
  };
  auto left = [&] { return !rec.leaves().empty(); };
  std::atomic<bool> both{false};
  std::thread other([&] {
    until([&] { return rec.frames(Recorder::kVideo).size() >= 5 || left(); }, false);
    until([&] { return both.load() || left(); }, true);  // alone
    until(left, true);
  });
  until([&] { return rec.frames(Recorder::kVideo).size() >= 5 || left(); }, true);  // alone
  until([&] { return rec.threads().size() == 2 || left(); }, false);
  both = true;
  until(left, true);
  other.join();
  client.release();
  EXPECT_EQ(rec.leaves().size(), 1U);
  EXPECT_EQ(rec.threads().size(), 2U);
  const std::vector<Frame> video = rec.frames(Recorder::kVideo);
  ASSERT_EQ(video.size(), 50U);
  for (size_t i = 0; i < video.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(video[i].timestamp, i * 40);
    EXPECT_TRUE(startsWith(video[i].data, {0, 0, 0, 1}));
  }
  const std::vector<Frame> share = rec.frames(Recorder::kShare);
  ASSERT_FALSE(share.empty());
  for (size_t i = 1; i < share.size(); ++i)
    EXPECT_EQ(share[i].timestamp - share[i - 1].timestamp, 200U);
}

TEST_F(SimStreamTest, BareSimUrlStreamsInRealTime) {
  Recorder rec;
  vlox::Client client;
  rec.listen(client);
  rec.listenToUsers(client);
  rec.listenToMedia(client);
  client.join("uuid-1", "stream-1", "signature", "sim:", 0);
  ASSERT_TRUE(rec.waitForAudio(3));
  client.release();
  EXPECT_EQ(rec.joins(), std::vector<int>{0});
  EXPECT_FALSE(rec.users().empty());
  EXPECT_TRUE(rec.leaves().empty());  // ten seconds are not over
}

// start=UNIX_MS: the meeting began then, and a join meets it where it is by
// now at the given pace, as a joiner in a meeting in progress does.
TEST_F(SimStreamTest, AStartInThePastJoinsTheMeetingWhereItIs) {
  const auto unixMs = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const long long start = unixMs() - 1000;  // 10 s of meeting at pace 10
  Recorder rec;
  vlox::Client client;
  client.setAudioParams(vlox::AudioParams(2, 1, 1, 1, 2, 20, 320));  // L16, 16 kHz, mono, 20 ms
  rec.listen(client);
  rec.listenToUsers(client);
  rec.listenToMedia(client);
  client.join("uuid-1", "stream-1", "signature",
              "sim:participants=4&seconds=16&pace=10&start=" + std::to_string(start), 0);
  ASSERT_TRUE(rec.waitForLeave());
  const long long joinedAt = (unixMs() - start) * 10;  // no earlier than the join

  const std::vector<std::string> order = rec.order();
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "join");
  EXPECT_EQ(order[1], "session");
  EXPECT_EQ(rec.sessions()[0].second.statTime(), static_cast<int>(start / 1000));
  EXPECT_EQ(rec.leaves(), std::vector<int>{6});
  // Everybody present when it joins is announced before the first frame.
  const auto firstMedia = std::find(order.begin(), order.end(), "audio");
  ASSERT_NE(firstMedia, order.end());
  std::set<int> announced;
  for (const UserUpdate& u : rec.users())
    if (u.event == 0) announced.insert(u.id);
  EXPECT_FALSE(announced.empty());
  const std::vector<Frame> audio = rec.frames(Recorder::kAudio);
  ASSERT_FALSE(audio.empty());
  EXPECT_GE(audio.front().timestamp, 10000u);  // nothing from before the join
  EXPECT_LE(static_cast<long long>(audio.front().timestamp), joinedAt);
  EXPECT_LT(audio.back().timestamp, 16000u);
  for (const Frame& f : audio) EXPECT_EQ(announced.count(f.user_id), 1u);
}

TEST_F(SimStreamTest, AStartLongAgoMeetsTheMeetingsEnd) {
  Recorder rec;
  vlox::Client client;
  rec.listen(client);
  rec.listenToUsers(client);
  rec.listenToMedia(client);
  client.setAudioParams(vlox::AudioParams(2, 1, 1, 1, 2, 20, 320));  // L16, 16 kHz, mono, 20 ms
  client.setVideoParams(vlox::VideoParams(3, 5, 1, 3, 5));           // JPG, SD, 5 fps
  client.join("uuid-1", "stream-1", "signature", "sim:seconds=5&pace=1&start=1000000000000", 0);
  ASSERT_TRUE(rec.waitForLeave());
  EXPECT_EQ(rec.joins(), std::vector<int>{0});
  EXPECT_EQ(rec.leaves(), std::vector<int>{6});
  EXPECT_EQ(rec.sessions().size(), 2u);
  EXPECT_TRUE(rec.frames(Recorder::kAudio).empty());
  EXPECT_TRUE(rec.frames(Recorder::kVideo).empty());
  // Nothing of the meeting either: its last line, said at the end, was heard
  // by whoever was there then, not by a join after it.
  EXPECT_TRUE(rec.frames(Recorder::kTranscript).empty());
  EXPECT_TRUE(rec.users().empty());
}

}  // namespace
