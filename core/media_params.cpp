/*
 * Holds the audio, video and desktop-share settings of a media session, checks that their values
 * fit together, and turns them into the library's C structs. Each record has its own validate(),
 * which throws std::invalid_argument at the first rule broken. Neither the setters of MediaParams
 * nor toNative() call it, so a caller that wants the check makes it beforehand. MediaParams owns a
 * separate copy of each record it is given, and a record that was not set stays null. Its
 * toNative() returns an object that owns the C structs its pointers refer to.
 */
#include "vlox/media_params.h"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "vlox/exception.h"
#include "vloxdk/codes.h"

namespace vlox {

namespace {

// The audio record's defaults: RAW_AUDIO, OPUS, 48 kHz, stereo, multi-stream,
// 20 ms frames of 960 samples. Video and desktop-share records default to 0.
constexpr int kAudioDefaultContentType = vloxdk::kAudioContentRawAudio;
constexpr int kAudioDefaultCodec = vloxdk::kAudioCodecOpus;
constexpr int kAudioDefaultSampleRate = vloxdk::kSampleRate48k;
constexpr int kAudioDefaultChannel = vloxdk::kChannelStereo;
constexpr int kAudioDefaultDataOpt = vloxdk::kAudioMultiStreams;
constexpr int kAudioDefaultDurationMs = 20;
// Must stay equal to duration times samples per millisecond, 20 * 48 = 960, or a default record
// would fail its own validate().
constexpr int kAudioDefaultFrameSize = 960;

// Frame-rate rules shared by video and desktop-share records; `name` begins
// every message.
void validateFrameRate(const char* name, int codec, int fps) {
  // Codecs other than JPG, PNG and H264 pass with any rate. JPG and PNG have an upper limit alone:
  // 5 passes, 6 throws. H264 takes 1 to 30.
  const std::string prefix(name);
  if ((codec == vloxdk::kVideoCodecJpg || codec == vloxdk::kVideoCodecPng) && fps > 5)
    throw std::invalid_argument(prefix + ": JPG/PNG codec requires fps <= 5 (got " +
                                std::to_string(fps) + "). Use H264 codec for higher frame rates.");
  if (codec == vloxdk::kVideoCodecH264 && fps > 30)
    throw std::invalid_argument(prefix + ": H264 codec supports max fps of 30 (got " +
                                std::to_string(fps) + ")");
  if (codec == vloxdk::kVideoCodecH264 && fps <= 0)
    throw std::invalid_argument(prefix + ": fps must be > 0 for H264 codec");
}

// Copies the record itself, so the two owners share nothing; null stays null.
template <typename T>
std::unique_ptr<T> copyOf(const std::unique_ptr<T>& p) {
  if (!p) return nullptr;
  return std::make_unique<T>(*p);
}

}  // namespace

AudioParams::AudioParams()
    : BaseMediaParams(kAudioDefaultContentType, kAudioDefaultCodec, kAudioDefaultDataOpt),
      sample_rate_(kAudioDefaultSampleRate),
      channel_(kAudioDefaultChannel),
      duration_(kAudioDefaultDurationMs),
      frame_size_(kAudioDefaultFrameSize) {}

AudioParams::AudioParams(int contentType, int codec, int sampleRate, int channel, int dataOpt,
                         int duration, int frameSize)
    : BaseMediaParams(contentType, codec, dataOpt),
      sample_rate_(sampleRate),
      channel_(channel),
      duration_(duration),
      frame_size_(frameSize) {}

// The unset checks come first, so a missing field is reported as such and not as a mismatch
// between fields.
void AudioParams::validate() const {
  if (contentType() == vloxdk::kAudioContentUndefined)
    throw std::invalid_argument("AudioParams: contentType must be set (e.g., RAW_AUDIO=2)");
  if (codec() == vloxdk::kAudioCodecUndefined)
    throw std::invalid_argument("AudioParams: codec must be set (e.g., OPUS=4)");
  if (channel_ == 0)
    throw std::invalid_argument("AudioParams: channel must be set (e.g., STEREO=2)");
  if (dataOpt() == vloxdk::kAudioDataUndefined)
    throw std::invalid_argument("AudioParams: dataOpt must be set (e.g., AUDIO_MULTI_STREAMS=2)");
  if (codec() == vloxdk::kAudioCodecOpus && sample_rate_ != vloxdk::kSampleRate48k)
    throw std::invalid_argument(
        "AudioParams: OPUS codec requires 48kHz sample rate (sampleRate=3)");
  // The sample rate's range and the frame size are checked only when both values are positive;
  // otherwise validation ends here without an error.
  if (duration_ <= 0 || frame_size_ <= 0) return;
  // Indexed by the sample rate's enum value, not by hertz, so the range check below has to come
  // before the lookup. At index 1, a duration of 20 ms expects 20 * 16 = 320 samples.
  static const int kSamplesPerMs[] = {8, 16, 32, 48};
  if (sample_rate_ < vloxdk::kSampleRate8k || sample_rate_ > vloxdk::kSampleRate48k)
    throw std::invalid_argument("AudioParams: invalid sample rate value");
  // 64-bit: a long duration must not overflow into a false match.
  const int64_t expected = static_cast<int64_t>(duration_) * kSamplesPerMs[sample_rate_];
  if (frame_size_ != expected)
    throw std::invalid_argument("AudioParams: frameSize (" + std::to_string(frame_size_) +
                                ") does not match sampleRate and duration (expected " +
                                std::to_string(expected) + " for " + std::to_string(duration_) +
                                "ms)");
}

// The values are matched to the struct's fields by position. The data option stands between
// channel and duration here, though the base class holds it.
vlox_audio_params AudioParams::toNative() const {
  return {contentType(), codec(), sample_rate_, channel_, dataOpt(), duration_, frame_size_};
}

VideoParams::VideoParams(int contentType, int codec, int resolution, int dataOpt, int fps)
    : BaseMediaParams(contentType, codec, dataOpt), resolution_(resolution), fps_(fps) {}

// The frame rate is checked first, so a record with a bad rate and no resolution reports the rate.
void VideoParams::validate() const {
  validateFrameRate("VideoParams", codec(), fps_);
  if (resolution_ == 0)
    throw std::invalid_argument("VideoParams: resolution must be set (e.g., HD=2)");
}

// Resolution comes before the data option here, the reverse of the order in which the constructor
// sets them.
vlox_video_params VideoParams::toNative() const {
  return {contentType(), codec(), resolution_, dataOpt(), fps_};
}

// Desktop share has no data option of its own: the base class gets the undefined value, and
// toNative() leaves it out.
DeskshareParams::DeskshareParams(int contentType, int codec, int resolution, int fps)
    : BaseMediaParams(contentType, codec, vloxdk::kVideoDataUndefined),
      resolution_(resolution),
      fps_(fps) {}

// Unlike video, a resolution of 0 is accepted here.
void DeskshareParams::validate() const { validateFrameRate("DeskshareParams", codec(), fps_); }

vlox_ds_params DeskshareParams::toNative() const {
  return {contentType(), codec(), resolution_, fps_};
}

// The records are held by unique_ptr, which cannot be copied, so each one is cloned.
MediaParams::MediaParams(const MediaParams& other)
    : ds_(copyOf(other.ds_)), audio_(copyOf(other.audio_)), video_(copyOf(other.video_)) {}

// A record that `other` lacks is cleared here too. The self-check saves three needless clones.
MediaParams& MediaParams::operator=(const MediaParams& other) {
  if (this == &other) return *this;
  audio_ = copyOf(other.audio_);
  video_ = copyOf(other.video_);
  ds_ = copyOf(other.ds_);
  return *this;
}

// Puts a new object in place of the old one, so a reference obtained earlier from audioParams() is
// no longer valid. The other two setters do the same.
void MediaParams::setAudioParams(const AudioParams& p) {
  audio_ = std::make_unique<AudioParams>(p);
}
void MediaParams::setVideoParams(const VideoParams& p) {
  video_ = std::make_unique<VideoParams>(p);
}
void MediaParams::setDeskshareParams(const DeskshareParams& p) {
  ds_ = std::make_unique<DeskshareParams>(p);
}

// Throws when the record was never set instead of returning defaults; toNative() skips such a
// record without an error.
const AudioParams& MediaParams::audioParams() const {
  if (!audio_) throw Exception(vloxdk::kResultNotExist, "Audio parameters not set");
  return *audio_;
}

const VideoParams& MediaParams::videoParams() const {
  if (!video_) throw Exception(vloxdk::kResultNotExist, "Video parameters not set");
  return *video_;
}

const DeskshareParams& MediaParams::deskshareParams() const {
  if (!ds_) throw Exception(vloxdk::kResultNotExist, "DS parameters not set");
  return *ds_;
}

// The C structs are allocated on the heap, so the pointers in params_ stay valid when the result
// is moved. They last as long as the returned object, which must therefore outlive any use of
// them.
NativeMediaParams MediaParams::toNative() const {
  NativeMediaParams native;
  if (audio_) {
    native.audio_ = std::make_unique<vlox_audio_params>(audio_->toNative());
    native.params_.audio_params = native.audio_.get();
  }
  if (video_) {
    native.video_ = std::make_unique<vlox_video_params>(video_->toNative());
    native.params_.video_params = native.video_.get();
  }
  if (ds_) {
    native.ds_ = std::make_unique<vlox_ds_params>(ds_->toNative());
    native.params_.ds_params = native.ds_.get();
  }
  return native;
}

}  // namespace vlox
