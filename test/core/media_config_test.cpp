// Media configuration: what reaches vlox_config, when, and what is kept or
// warned about when the library refuses it.
#include <functional>
#include <stdexcept>
#include <string>

#include "fixture.h"

namespace {

using vlox::AudioParams;
using vlox::Client;
using vlox::DeskshareParams;
using vlox::MediaParams;
using vlox::VideoParams;

// Drives a Client's media switches, record setters and configure() against a simulated library,
// then compares the recorded vlox_config calls with the mask and records the client holds. Tests
// read the calls back through configs() and check the integer arguments with expectMask(). The
// mask is built from bits: audio adds 1, video 2 and transcript 8. A failure is planted with
// vloxsim::inject() before the step that is to fail; configure() then throws, while the switches
// and setters print a warning and carry on.
class MediaConfigTest : public CoreTest {
 protected:
  static std::vector<vloxsim::Call> configs() { return callsOf("vlox_config"); }
  // Expects {mask, option} as the integer arguments of `call`.
  static void expectMask(const vloxsim::Call& call, int mask, int option = 0) {
    // Guards the indexing below. A failed ASSERT in a void helper returns from the helper only, so
    // the calling test goes on.
    ASSERT_EQ(call.ints.size(), 2u);
    EXPECT_EQ(call.ints[0], mask);
    EXPECT_EQ(call.ints[1], option);
  }
};

// Expects `statement` to throw std::invalid_argument with `message`.
#define EXPECT_INVALID(statement, message)                          \
  do {                                                              \
    try {                                                           \
      statement;                                                    \
      ADD_FAILURE() << "no std::invalid_argument from " #statement; \
    } catch (const std::invalid_argument& e) {                      \
      EXPECT_STREQ(e.what(), (message));                            \
    }                                                               \
  } while (0)

// Switching audio on is enough to send a whole record, filled with the defaults. Its frame size
// follows from the other fields: rate code 3 is 48 kHz, and 48 samples per ms * 20 ms = 960.
TEST_F(MediaConfigTest, EnableAudioSendsTheDefaultAudioRecord) {
  Client client;
  client.enableAudio(true);
  EXPECT_EQ(client.mediaTypes(), 1);
  EXPECT_TRUE(client.mediaConfigured());
  EXPECT_TRUE(client.mediaParams().hasAudioParams());
  auto calls = configs();
  ASSERT_EQ(calls.size(), 1u);
  const vloxsim::Call& c = calls[0];
  EXPECT_EQ(c.handle, vloxsim::handleId(client.sdkHandle()));
  EXPECT_FALSE(c.null_params);
  EXPECT_TRUE(c.has_audio);
  EXPECT_FALSE(c.has_video);
  EXPECT_FALSE(c.has_ds);
  EXPECT_EQ(c.audio.content_type, 2);
  EXPECT_EQ(c.audio.codec, 4);
  EXPECT_EQ(c.audio.sample_rate, 3);
  EXPECT_EQ(c.audio.channel, 2);
  EXPECT_EQ(c.audio.data_opt, 2);
  EXPECT_EQ(c.audio.duration, 20);
  EXPECT_EQ(c.audio.frame_size, 960);
  expectMask(c, 1);
}

// Transcript has a mask bit but no record, so the library gets a null params pointer together with
// mask 8.
TEST_F(MediaConfigTest, TranscriptAloneSendsNoRecord) {
  Client client;
  client.enableTranscript(true);
  EXPECT_EQ(client.mediaTypes(), 8);
  EXPECT_TRUE(client.mediaParams().empty());
  auto calls = configs();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].null_params);
  expectMask(calls[0], 8);

  // Called directly, configure() throws the refusal. Its message tells whether records were sent:
  // "configure with null params failed" here, "configure failed" otherwise.
  vloxsim::inject("vlox_config", 5);
  EXPECT_VLOX_THROW(
      client.configure(client.mediaParams(), 8, /*sdkOption=*/false, /*fillDefaults=*/true), 5,
      "configure with null params failed: Invalid arguments");
}

// Switching a kind off clears its bit and nothing else. The mask goes 1, then 1 | 2 = 3, then 2,
// and the last call still carries the audio record.
TEST_F(MediaConfigTest, SwitchingOffKeepsRecords) {
  Client client;
  client.enableAudio(true);
  client.enableVideo(true);
  client.enableAudio(false);
  EXPECT_EQ(client.mediaTypes(), 2);
  auto calls = configs();
  ASSERT_EQ(calls.size(), 3u);
  expectMask(calls[0], 1);
  expectMask(calls[1], 3);
  expectMask(calls[2], 2);
  EXPECT_TRUE(calls[2].has_audio);
  EXPECT_EQ(calls[2].audio.frame_size, 960);
  EXPECT_TRUE(calls[2].has_video);
  EXPECT_FALSE(calls[2].has_ds);
}

TEST_F(MediaConfigTest, VideoDefaultIsAllZeroAndInvalidRecordIsRefused) {
  Client client;
  client.enableVideo(true);
  auto calls = configs();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(calls[0].has_video);
  const vlox_video_params& v = calls[0].video;
  // The OR is 0 only when all five fields are 0.
  EXPECT_EQ(v.content_type | v.codec | v.resolution | v.data_opt | v.fps, 0);

  // 30 fps is within the limit for codec 7, so resolution 0 is what gets refused. The check comes
  // before storing and sending: the old codec 0 stays and no second call is made.
  EXPECT_INVALID(client.setVideoParams(VideoParams(1, 7, 0, 1, 30)),
                 "VideoParams: resolution must be set (e.g., HD=2)");
  EXPECT_EQ(client.mediaParams().videoParams().codec(), 0);
  EXPECT_EQ(configs().size(), 1u);
}

TEST_F(MediaConfigTest, InvalidAudioRecordLeavesThePreviousOne) {
  Client client;
  client.enableAudio(true);
  // Rate code 2 is 32 kHz and 32 * 20 ms = 640, so the frame size fits and only the rate rule of
  // codec 4 is broken.
  EXPECT_INVALID(client.setAudioParams(AudioParams(2, 4, 2, 2, 2, 20, 640)),
                 "AudioParams: OPUS codec requires 48kHz sample rate (sampleRate=3)");
  EXPECT_EQ(client.mediaParams().audioParams().sampleRate(), 3);
  EXPECT_EQ(configs().size(), 1u);
}

// While a kind is off, its setter stores the record without calling the library. Switching the
// kind on later sends that stored record in place of the all-zero default.
TEST_F(MediaConfigTest, ParamsForASwitchedOffKindWaitForTheNextConfiguration) {
  Client client;
  client.setVideoParams(VideoParams(1, 7, 2, 1, 24));
  EXPECT_TRUE(configs().empty());
  EXPECT_FALSE(client.mediaConfigured());
  EXPECT_EQ(client.mediaParams().videoParams().fps(), 24);

  client.enableVideo(true);
  auto calls = configs();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_TRUE(calls[0].has_video);
  EXPECT_EQ(calls[0].video.codec, 7);
  EXPECT_EQ(calls[0].video.resolution, 2);
  EXPECT_EQ(calls[0].video.fps, 24);
  expectMask(calls[0], 2);

  // Switched on, a new record goes out at once, with no defaults for others.
  client.setVideoParams(VideoParams(1, 7, 3, 1, 30));
  // The earlier list is a copy, so it has to be fetched again to see the new call.
  calls = configs();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].video.resolution, 3);
  EXPECT_FALSE(calls[1].has_audio);
  expectMask(calls[1], 2);
}

TEST_F(MediaConfigTest, MaskAllAddsNoDefaultsAndOptionIsPassedOn) {
  Client client;
  // Mask 32 gets no default records even with fillDefaults on, so the empty holder goes out as
  // null params. sdkOption arrives as the second integer, 1.
  client.configure(MediaParams(), 32, /*sdkOption=*/true, /*fillDefaults=*/true);
  EXPECT_EQ(client.mediaTypes(), 32);
  EXPECT_TRUE(client.mediaParams().empty());
  auto calls = configs();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].null_params);
  expectMask(calls[0], 32, 1);
}

TEST_F(MediaConfigTest, ConfigureReplacesTheClientsRecords) {
  Client client;
  client.enableDeskshare(true);
  MediaParams given;
  given.setVideoParams(VideoParams(1, 5, 2, 1, 5));
  // The given holder replaces the stored one instead of being merged, so the deskshare record is
  // lost. Mask 3 asks for audio and video; only the missing audio is filled in.
  client.configure(given, 3, /*sdkOption=*/false, /*fillDefaults=*/true);
  EXPECT_TRUE(client.mediaParams().hasAudioParams());  // default added
  EXPECT_EQ(client.mediaParams().videoParams().codec(), 5);
  EXPECT_FALSE(client.mediaParams().hasDeskshareParams());

  // Without fillDefaults the holder stays empty although the mask still asks for two kinds.
  client.configure(MediaParams(), 3, /*sdkOption=*/false, /*fillDefaults=*/false);
  EXPECT_TRUE(client.mediaParams().empty());
  EXPECT_EQ(client.mediaTypes(), 3);
  auto calls = configs();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[1].has_audio);
  EXPECT_EQ(calls[1].video.codec, 5);
  EXPECT_FALSE(calls[1].has_ds);
  EXPECT_TRUE(calls[2].null_params);
  expectMask(calls[2], 3);
}

TEST_F(MediaConfigTest, FailedFirstConfigureStillCounts) {
  Client client;
  MediaParams given;
  given.setAudioParams(AudioParams(2, 1, 1, 2, 2, 10, 160));
  // The record itself is valid (16 kHz * 10 ms = 160), so the throw comes from the library's
  // refusal. By then the mask, the records and the configured state are already set.
  vloxsim::inject("vlox_config", 4);
  EXPECT_VLOX_THROW(client.configure(given, 1, /*sdkOption=*/false, /*fillDefaults=*/false), 4,
                    "configure failed: Invalid status");
  EXPECT_TRUE(client.mediaConfigured());
  EXPECT_EQ(client.mediaTypes(), 1);
  EXPECT_EQ(client.mediaParams().audioParams().frameSize(), 160);

  joinQuietly(client);
  // Still one call, the refused one: joinQuietly() does not configure a client that already counts
  // as configured.
  EXPECT_EQ(configs().size(), 1u);
}

TEST_F(MediaConfigTest, AfterReleaseOnlyTheStateChanges) {
  Client client;
  client.enableAudio(true);
  client.release();
  // Forgets the call made before release(), so the final check speaks only for what follows it.
  vloxsim::clearCalls();
  client.enableVideo(true);
  EXPECT_EQ(client.mediaTypes(), 3);
  // Before release() the same switch would have stored a default video record.
  EXPECT_FALSE(client.mediaParams().hasVideoParams());
  client.enableAudio(false);
  EXPECT_EQ(client.mediaTypes(), 2);
  client.enableAudio(true);
  client.setAudioParams(AudioParams(2, 1, 0, 1, 2, 10, 80));
  EXPECT_EQ(client.mediaParams().audioParams().frameSize(), 80);
  EXPECT_TRUE(configs().empty());
}

struct WarningCase {
  const char* name;
  int enabled_first;  // media bit switched on before the failure, 0 for none
  int code;
  std::function<void(Client&)> act;
  int mask_after;
  const char* line;
};

TEST_F(MediaConfigTest, RefusedConfigurationIsWarnedAboutOnce) {
  const WarningCase cases[] = {
      {"update", 0, 1, [](Client& c) { c.enableAudio(true); }, 1,
       "Warning: Failed to update media configuration: configure failed: Operation timed out\n"},
      {"update without records", 0, -1, [](Client& c) { c.enableTranscript(true); }, 8,
       "Warning: Failed to update media configuration: configure with null params failed: "
       "Operation failed\n"},
      {"update switching off", 2, 2, [](Client& c) { c.enableVideo(false); }, 0,
       "Warning: Failed to update media configuration: configure failed: Resource does not "
       "exist\n"},
      {"audio params", 1, 4,
       [](Client& c) { c.setAudioParams(AudioParams(2, 1, 1, 2, 2, 10, 160)); }, 1,
       "Warning: Failed to reconfigure audio params: configure failed: Invalid status\n"},
      {"video params", 2, 5, [](Client& c) { c.setVideoParams(VideoParams(1, 7, 2, 1, 30)); }, 2,
       "Warning: Failed to reconfigure video params: configure failed: Invalid arguments\n"},
      {"deskshare params", 4, 3,
       [](Client& c) { c.setDeskshareParams(DeskshareParams(1, 6, 1, 2)); }, 4,
       "Warning: Failed to reconfigure deskshare params: configure failed: Wrong type\n"},
  };
  for (const WarningCase& w : cases) {
    SCOPED_TRACE(w.name);
    vloxsim::reset();
    Client client;
    // Has to run before the injection so that it succeeds. The setter cases need their bit on, or
    // the setter would store the record and call nothing.
    if (w.enabled_first != 0) client.updateMediaConfiguration(w.enabled_first, true);
    vloxsim::inject("vlox_config", w.code);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(w.act(client));
    // The whole captured text is compared, so a second warning would fail the case too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), w.line);
    auto calls = configs();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().result, w.code);
    // The mask keeps the requested change despite the refusal: "update switching off" goes from 2
    // to 0.
    EXPECT_EQ(client.mediaTypes(), w.mask_after);
  }
}

TEST_F(MediaConfigTest, RefusedRecordStaysStored) {
  Client client;
  client.enableAudio(true);
  vloxsim::inject("vlox_config", 4);
  // Keeps the expected warning out of the test output; its text is checked in the table above.
  testing::internal::CaptureStderr();
  client.setAudioParams(AudioParams(2, 1, 1, 2, 2, 10, 160));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(client.mediaParams().audioParams().frameSize(), 160);
  EXPECT_EQ(client.mediaTypes(), 1);
}

}  // namespace
