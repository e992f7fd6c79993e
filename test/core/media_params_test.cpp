// Media parameter records: validation, defaults, conversion to the library's
// native records, and the MediaParams holder.
#include <climits>
#include <functional>
#include <stdexcept>
#include <string>

#include "fixture.h"

namespace {

using vlox::AudioParams;
using vlox::DeskshareParams;
using vlox::MediaParams;
using vlox::VideoParams;

using MediaParamsTest = CoreTest;

// Checks the media records on their own, without a client: which rules validate() applies and in
// what order, what a fresh record holds, how fields reach the native structs, and how MediaParams
// copies and hands out its records. Validation runs from a table. validating() captures a copy of
// its record, because the temporaries written in the table are gone by the time the loop calls the
// stored function. The holder tests start from full(), whose values differ from the defaults, so a
// copied record can be told from one that was reset.
template <typename Record>
std::function<void()> validating(const Record& record) {
  return [record] { record.validate(); };
}

// The loop compares this pointer, not any text, so a row that must pass has to use this null value
// and not an empty string.
const char* const kPasses = nullptr;

// One row of the table. The name goes into SCOPED_TRACE, so a failure tells which row it came
// from.
struct ValidationCase {
  const char* name;
  std::function<void()> validate;
  const char* message;  // kPasses: no exception
};

// Argument orders:
//   AudioParams(contentType, codec, sampleRate, channel, dataOpt, duration, frameSize)
//   VideoParams(contentType, codec, resolution, dataOpt, fps)
//   DeskshareParams(contentType, codec, resolution, fps)
// Codes: RAW_AUDIO 2, OPUS 4, SR_8K..SR_48K 0..3, STEREO 2, multi-stream 2,
// JPG 5, PNG 6, H264 7, HD 2.
TEST_F(MediaParamsTest, ValidateReportsTheFirstBrokenRule) {
  // The expected size is samples per ms times duration, here 48 * 20 = 960. The channel count
  // plays no part in it.
  const char* kFrameSize480 =
      "AudioParams: frameSize (480) does not match sampleRate and duration "
      "(expected 960 for 20ms)";
  // The 3 in this text is the code the rule asks for, not the one that was given, so the same
  // message serves rows with rate codes 2, 9 and 0.
  const char* kOpus = "AudioParams: OPUS codec requires 48kHz sample rate (sampleRate=3)";
  const char* kChannel = "AudioParams: channel must be set (e.g., STEREO=2)";
  const char* kResolution = "VideoParams: resolution must be set (e.g., HD=2)";
  // Shared by JPG and PNG. The rejected rate is part of the text, so rows using this constant must
  // pass fps 6.
  const char* kVideoJpg =
      "VideoParams: JPG/PNG codec requires fps <= 5 (got 6). Use H264 codec for higher "
      "frame rates.";
  // Only the upper limit reports the rejected number; 0 and negative rates share the next message,
  // which has none.
  const char* kVideoH264Max = "VideoParams: H264 codec supports max fps of 30 (got 31)";
  const char* kVideoH264Zero = "VideoParams: fps must be > 0 for H264 codec";
  // Rows with "before" in their name break two rules at once and so fix the order of the checks.
  // AudioParams(2, 4, 2, 2, 2, 20, 999) has a wrong rate for OPUS and a wrong size (32 * 20 =
  // 640), and must report the rate. The rate range and frame size are checked only when duration
  // and frameSize are both above 0, so rate 9 passes with duration 0. For video the fps rules come
  // before the resolution. An audio code counts as unset only at 0; -1 passes. Deskshare has the
  // same fps limits but accepts resolution 0.
  const ValidationCase cases[] = {
      // Audio.
      {"audio default", validating(AudioParams()), kPasses},
      {"audio contentType 0", validating(AudioParams(0, 4, 3, 2, 2, 20, 960)),
       "AudioParams: contentType must be set (e.g., RAW_AUDIO=2)"},
      {"audio contentType before codec", validating(AudioParams(0, 0, 3, 0, 0, 20, 960)),
       "AudioParams: contentType must be set (e.g., RAW_AUDIO=2)"},
      {"audio codec 0", validating(AudioParams(2, 0, 3, 2, 2, 20, 960)),
       "AudioParams: codec must be set (e.g., OPUS=4)"},
      {"audio channel 0", validating(AudioParams(2, 4, 3, 0, 2, 20, 960)), kChannel},
      {"audio dataOpt 0", validating(AudioParams(2, 4, 3, 2, 0, 20, 960)),
       "AudioParams: dataOpt must be set (e.g., AUDIO_MULTI_STREAMS=2)"},
      {"audio negative codes are set", validating(AudioParams(-1, -1, 3, -1, -1, 20, 960)),
       kPasses},
      {"audio channel before OPUS", validating(AudioParams(2, 4, 2, 0, 2, 20, 640)), kChannel},
      {"audio OPUS at 32k although 640 fits", validating(AudioParams(2, 4, 2, 2, 2, 20, 640)),
       kOpus},
      {"audio OPUS before frame size", validating(AudioParams(2, 4, 2, 2, 2, 20, 999)), kOpus},
      {"audio OPUS before sample rate range", validating(AudioParams(2, 4, 9, 2, 2, 20, 960)),
       kOpus},
      {"audio OPUS with frame checks skipped", validating(AudioParams(2, 4, 0, 2, 2, 0, 0)), kOpus},
      {"audio sample rate 9", validating(AudioParams(2, 1, 9, 2, 2, 20, 960)),
       "AudioParams: invalid sample rate value"},
      {"audio sample rate -1", validating(AudioParams(2, 1, -1, 2, 2, 20, 960)),
       "AudioParams: invalid sample rate value"},
      {"audio sample rate 9, duration 0", validating(AudioParams(2, 1, 9, 2, 2, 0, 960)), kPasses},
      {"audio sample rate 9, duration -5", validating(AudioParams(2, 1, 9, 2, 2, -5, 960)),
       kPasses},
      {"audio sample rate 9, frameSize 0", validating(AudioParams(2, 1, 9, 2, 2, 20, 0)), kPasses},
      {"audio frameSize -1 skips frame checks", validating(AudioParams(2, 1, 1, 2, 2, 20, -1)),
       kPasses},
      {"audio 8k 10ms", validating(AudioParams(2, 1, 0, 1, 2, 10, 80)), kPasses},
      {"audio 16k 20ms", validating(AudioParams(2, 1, 1, 2, 2, 20, 320)), kPasses},
      {"audio 32k 10ms", validating(AudioParams(2, 1, 2, 2, 2, 10, 320)), kPasses},
      {"audio 16k wrong frame size", validating(AudioParams(2, 1, 1, 2, 2, 20, 640)),
       "AudioParams: frameSize (640) does not match sampleRate and duration "
       "(expected 320 for 20ms)"},
      {"audio 48k wrong frame size", validating(AudioParams(2, 4, 3, 2, 2, 20, 480)),
       kFrameSize480},
      {"audio channel count not in formula", validating(AudioParams(2, 4, 3, 1, 2, 20, 960)),
       kPasses},
      // 44739242 * 48 = 2147483616, the last product that fits 32 bits.
      {"audio largest 32-bit product", validating(AudioParams(2, 4, 3, 2, 2, 44739242, 2147483616)),
       kPasses},
      // 89478486 * 48 = 4294967328, which wraps to 32 in 32-bit arithmetic.
      {"audio huge duration does not wrap", validating(AudioParams(2, 4, 3, 2, 2, 89478486, 32)),
       "AudioParams: frameSize (32) does not match sampleRate and duration "
       "(expected 4294967328 for 89478486ms)"},
      {"audio duration INT_MAX", validating(AudioParams(2, 1, 0, 2, 2, INT_MAX, INT_MAX)),
       "AudioParams: frameSize (2147483647) does not match sampleRate and duration "
       "(expected 17179869176 for 2147483647ms)"},
      // Video.
      {"video default", validating(VideoParams()), kResolution},
      {"video codec 0, resolution 0", validating(VideoParams(2, 0, 0, 2, 1)), kResolution},
      {"video contentType and dataOpt unchecked", validating(VideoParams(0, 0, 2, 0, 0)), kPasses},
      {"video H264 fps 30", validating(VideoParams(0, 7, 2, 0, 30)), kPasses},
      {"video H264 fps 1", validating(VideoParams(0, 7, 2, 0, 1)), kPasses},
      {"video H264 fps 31", validating(VideoParams(0, 7, 2, 0, 31)), kVideoH264Max},
      {"video H264 fps 0", validating(VideoParams(0, 7, 2, 0, 0)), kVideoH264Zero},
      {"video H264 fps -3", validating(VideoParams(0, 7, 2, 0, -3)), kVideoH264Zero},
      {"video JPG fps 5", validating(VideoParams(0, 5, 2, 0, 5)), kPasses},
      {"video JPG fps 6", validating(VideoParams(0, 5, 2, 0, 6)), kVideoJpg},
      {"video PNG fps 6", validating(VideoParams(0, 6, 2, 0, 6)), kVideoJpg},
      {"video JPG fps 0", validating(VideoParams(0, 5, 2, 0, 0)), kPasses},
      {"video JPG fps -1", validating(VideoParams(0, 5, 2, 0, -1)), kPasses},
      {"video codec 0 fps 1000", validating(VideoParams(0, 0, 2, 0, 1000)), kPasses},
      {"video codec 8 fps 1000", validating(VideoParams(0, 8, 2, 0, 1000)), kPasses},
      {"video H264 max before resolution", validating(VideoParams(0, 7, 0, 0, 31)), kVideoH264Max},
      {"video H264 zero before resolution", validating(VideoParams(0, 7, 0, 0, 0)), kVideoH264Zero},
      {"video JPG before resolution", validating(VideoParams(0, 5, 0, 0, 6)), kVideoJpg},
      // Desktop share.
      {"deskshare default", validating(DeskshareParams()), kPasses},
      {"deskshare resolution 0", validating(DeskshareParams(0, 7, 0, 30)), kPasses},
      {"deskshare PNG fps 10", validating(DeskshareParams(0, 6, 2, 10)),
       "DeskshareParams: JPG/PNG codec requires fps <= 5 (got 10). Use H264 codec for "
       "higher frame rates."},
      {"deskshare JPG fps 5", validating(DeskshareParams(0, 5, 0, 5)), kPasses},
      {"deskshare H264 fps 31", validating(DeskshareParams(0, 7, 1, 31)),
       "DeskshareParams: H264 codec supports max fps of 30 (got 31)"},
      {"deskshare H264 fps 0", validating(DeskshareParams(0, 7, 1, 0)),
       "DeskshareParams: fps must be > 0 for H264 codec"},
      {"deskshare codec 0 fps 1000", validating(DeskshareParams(0, 0, 1, 1000)), kPasses},
  };
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.validate();
      // Reached only when nothing was thrown. The failure is recorded without leaving the loop, so
      // one run reports all wrong rows.
      if (c.message != kPasses) ADD_FAILURE() << "passed, expected: " << c.message;
    } catch (const std::invalid_argument& e) {
      if (c.message == kPasses)
        ADD_FAILURE() << "expected to pass, got: " << e.what();
      else
        EXPECT_STREQ(e.what(), c.message);
    } catch (...) {
      // Without this handler another exception type would end the test and leave the remaining
      // rows unchecked.
      ADD_FAILURE() << "exception other than std::invalid_argument";
    }
  }
}

TEST_F(MediaParamsTest, DefaultsAndConstructorOrder) {
  const AudioParams audio;
  EXPECT_EQ(audio.contentType(), 2);
  EXPECT_EQ(audio.codec(), 4);
  EXPECT_EQ(audio.dataOpt(), 2);
  EXPECT_EQ(audio.sampleRate(), 3);
  EXPECT_EQ(audio.channel(), 2);
  EXPECT_EQ(audio.duration(), 20);
  EXPECT_EQ(audio.frameSize(), 960);

  const VideoParams video;
  const DeskshareParams ds;
  // Unlike audio, these two records start at zero. A default VideoParams therefore fails
  // validate() for its resolution, while a default DeskshareParams passes.
  for (int v : {video.contentType(), video.codec(), video.dataOpt(), video.resolution(),
                video.fps(), ds.contentType(), ds.codec(), ds.dataOpt(), ds.resolution(), ds.fps()})
    EXPECT_EQ(v, 0);

  // The full audio constructor takes the native field order, not the class's.
  const AudioParams a(1, 2, 3, 4, 5, 6, 7);
  // The seven arguments all differ, so two swapped fields cannot go unnoticed.
  EXPECT_EQ(a.contentType(), 1);
  EXPECT_EQ(a.codec(), 2);
  EXPECT_EQ(a.sampleRate(), 3);
  EXPECT_EQ(a.channel(), 4);
  EXPECT_EQ(a.dataOpt(), 5);
  EXPECT_EQ(a.duration(), 6);
  EXPECT_EQ(a.frameSize(), 7);
  // The same distinct values must come out under the matching native names, which catches a mix-up
  // in the conversion as well as in the constructor.
  const vlox_audio_params na = a.toNative();
  EXPECT_EQ(na.content_type, 1);
  EXPECT_EQ(na.codec, 2);
  EXPECT_EQ(na.sample_rate, 3);
  EXPECT_EQ(na.channel, 4);
  EXPECT_EQ(na.data_opt, 5);
  EXPECT_EQ(na.duration, 6);
  EXPECT_EQ(na.frame_size, 7);

  const VideoParams v(1, 2, 3, 4, 5);
  // Resolution comes third and the data option fourth. Both are plain ints, so the compiler would
  // not notice a caller who swaps them.
  EXPECT_EQ(v.resolution(), 3);
  EXPECT_EQ(v.dataOpt(), 4);
  const vlox_video_params nv = v.toNative();
  EXPECT_EQ(nv.content_type, 1);
  EXPECT_EQ(nv.codec, 2);
  EXPECT_EQ(nv.resolution, 3);
  EXPECT_EQ(nv.data_opt, 4);
  EXPECT_EQ(nv.fps, 5);
}

// Neither the setters nor toNative() check or clamp: rejecting values is left to validate(). A
// caller who skips it gets exactly these numbers in the native record.
TEST_F(MediaParamsTest, SettersStoreUnchecked) {
  AudioParams a;
  a.setContentType(0);
  a.setCodec(-4);
  a.setDataOpt(99);
  a.setSampleRate(-7);
  a.setChannel(0);
  a.setDuration(-1);
  // The lowest int shows that even an extreme value passes through unchanged.
  a.setFrameSize(INT_MIN);
  const vlox_audio_params n = a.toNative();
  EXPECT_EQ(n.content_type, 0);
  EXPECT_EQ(n.codec, -4);
  EXPECT_EQ(n.data_opt, 99);
  EXPECT_EQ(n.sample_rate, -7);
  EXPECT_EQ(n.channel, 0);
  EXPECT_EQ(n.duration, -1);
  EXPECT_EQ(n.frame_size, INT_MIN);
  VideoParams v;
  v.setResolution(-2);
  v.setFps(1000);
  EXPECT_EQ(v.toNative().resolution, -2);
  EXPECT_EQ(v.toNative().fps, 1000);
}

// The four constructor arguments leave the data option at 0. Setting it changes the C++ record
// only; the four native fields read the same before and after.
TEST_F(MediaParamsTest, DeskshareHasNoDataOption) {
  DeskshareParams ds(1, 6, 3, 4);
  EXPECT_EQ(ds.dataOpt(), 0);
  const vlox_ds_params before = ds.toNative();
  EXPECT_EQ(before.content_type, 1);
  EXPECT_EQ(before.codec, 6);
  EXPECT_EQ(before.resolution, 3);
  EXPECT_EQ(before.fps, 4);
  ds.setDataOpt(2);
  EXPECT_EQ(ds.dataOpt(), 2);
  const vlox_ds_params after = ds.toNative();
  EXPECT_EQ(after.content_type, 1);
  EXPECT_EQ(after.codec, 6);
  EXPECT_EQ(after.resolution, 3);
  EXPECT_EQ(after.fps, 4);
}

// Reading a kind that is not held throws code 2 with a message naming the kind, rather than
// returning a default record. Code that is unsure has to ask the matching has...Params() first.
TEST_F(MediaParamsTest, AccessorsOfAbsentKindsThrowNotExist) {
  const MediaParams empty;
  EXPECT_FALSE(empty.hasAudioParams());
  EXPECT_FALSE(empty.hasVideoParams());
  EXPECT_FALSE(empty.hasDeskshareParams());
  EXPECT_VLOX_THROW(empty.audioParams(), 2, "Audio parameters not set");
  EXPECT_VLOX_THROW(empty.videoParams(), 2, "Video parameters not set");
  EXPECT_VLOX_THROW(empty.deskshareParams(), 2, "DS parameters not set");

  MediaParams video_only;
  video_only.setVideoParams(VideoParams(1, 7, 2, 0, 30));
  EXPECT_EQ(video_only.videoParams().fps(), 30);
  // Holding one kind does not make the others readable.
  EXPECT_VLOX_THROW(video_only.audioParams(), 2, "Audio parameters not set");
  EXPECT_VLOX_THROW(video_only.deskshareParams(), 2, "DS parameters not set");
}

// Holds one record of each kind. The tests below rely on frame size 160 (16 kHz * 10 ms), video
// fps 25 and deskshare resolution 3, so changing these values means changing their expectations
// too.
MediaParams full() {
  MediaParams p;
  p.setAudioParams(AudioParams(2, 1, 1, 1, 2, 10, 160));
  p.setVideoParams(VideoParams(1, 7, 2, 1, 25));
  p.setDeskshareParams(DeskshareParams(1, 5, 3, 2));
  return p;
}

TEST_F(MediaParamsTest, CopyIsDeep) {
  MediaParams source = full();
  MediaParams copied(source);
  MediaParams assigned;
  // Gives the target an audio record of its own, so the assignment has to replace a record and not
  // just fill an empty place.
  assigned.setAudioParams(AudioParams());
  assigned = source;
  // The source changes only after both copies exist. If records were shared, the loop would read
  // 960, 0 and 0 instead of 160, 25 and 3.
  source.setAudioParams(AudioParams());
  // A default video record fails validate(), yet it is accepted here: the holder stores records
  // without validating them.
  source.setVideoParams(VideoParams());
  source.setDeskshareParams(DeskshareParams());
  for (const MediaParams* p : {&copied, &assigned}) {
    EXPECT_NE(&p->audioParams(), &source.audioParams());
    EXPECT_EQ(p->audioParams().frameSize(), 160);
    EXPECT_EQ(p->videoParams().fps(), 25);
    EXPECT_EQ(p->deskshareParams().resolution(), 3);
  }
}

TEST_F(MediaParamsTest, SelfAssignmentKeepsEveryRecord) {
  MediaParams p = full();
  // The addresses are taken first so that the test can tell records left in place from records
  // freed and rebuilt with equal values. References handed out earlier stay valid through a
  // self-assignment.
  const AudioParams* audio = &p.audioParams();
  const VideoParams* video = &p.videoParams();
  const DeskshareParams* ds = &p.deskshareParams();
  // Assigning through a reference avoids a literal p = p, which some compilers warn about.
  MediaParams& alias = p;
  p = alias;
  EXPECT_EQ(&p.audioParams(), audio);
  EXPECT_EQ(&p.videoParams(), video);
  EXPECT_EQ(&p.deskshareParams(), ds);
  EXPECT_EQ(p.audioParams().frameSize(), 160);
}

// Assignment replaces the whole set and does not merge. The audio and deskshare records from
// full() must go, because the source has neither.
TEST_F(MediaParamsTest, AssignmentDropsKindsTheSourceLacks) {
  MediaParams p = full();
  MediaParams video_only;
  video_only.setVideoParams(VideoParams(0, 5, 1, 0, 3));
  p = video_only;
  EXPECT_FALSE(p.hasAudioParams());
  EXPECT_TRUE(p.hasVideoParams());
  EXPECT_FALSE(p.hasDeskshareParams());
  EXPECT_EQ(p.videoParams().codec(), 5);
  // Assigning an empty holder therefore clears one that has records.
  p = MediaParams();
  EXPECT_TRUE(p.empty());
}

TEST_F(MediaParamsTest, ToNativeOwnsOneRecordPerKindHeld) {
  vlox::NativeMediaParams none = MediaParams().toNative();
  // With no records held, get() still returns a struct and not null; only its three record
  // pointers are null. Code that reads it has to test each pointer.
  EXPECT_EQ(none.get(), &none.value());
  EXPECT_EQ(none.get()->audio_params, nullptr);
  EXPECT_EQ(none.get()->video_params, nullptr);
  EXPECT_EQ(none.get()->ds_params, nullptr);

  MediaParams video_only;
  video_only.setVideoParams(VideoParams(1, 7, 2, 4, 30));
  vlox::NativeMediaParams one = video_only.toNative();
  EXPECT_EQ(one.get()->audio_params, nullptr);
  ASSERT_NE(one.get()->video_params, nullptr);
  EXPECT_EQ(one.get()->ds_params, nullptr);
  EXPECT_EQ(one.get()->video_params->data_opt, 4);

  // The native records outlive the holder they were built from.
  vlox::NativeMediaParams all = full().toNative();
  // Borrowed from `all`, which owns the records and stays in scope to the end of the test. The
  // holder returned by full() was a temporary and is already destroyed, so the reads below work
  // only because toNative() copied its values.
  vlox_media_params* native = all.get();
  ASSERT_NE(native->audio_params, nullptr);
  ASSERT_NE(native->video_params, nullptr);
  ASSERT_NE(native->ds_params, nullptr);
  EXPECT_EQ(native->audio_params->frame_size, 160);
  EXPECT_EQ(native->audio_params->sample_rate, 1);
  EXPECT_EQ(native->video_params->fps, 25);
  EXPECT_EQ(native->ds_params->codec, 5);
  EXPECT_EQ(native->ds_params->fps, 2);
}

}  // namespace
