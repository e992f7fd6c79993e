#pragma once

#include <memory>

#include "vloxdk/vloxdk.h"

namespace vlox {

// Fields shared by the three parameter records. Setters store unchecked;
// validate() of each record does all checking.
class BaseMediaParams {
 public:
  virtual ~BaseMediaParams() = default;

  int contentType() const { return content_type_; }
  int codec() const { return codec_; }
  int dataOpt() const { return data_opt_; }
  void setContentType(int v) { content_type_ = v; }
  void setCodec(int v) { codec_ = v; }
  void setDataOpt(int v) { data_opt_ = v; }

 protected:
  BaseMediaParams() = default;
  BaseMediaParams(int contentType, int codec, int dataOpt)
      : content_type_(contentType), codec_(codec), data_opt_(dataOpt) {}
  BaseMediaParams(const BaseMediaParams&) = default;
  BaseMediaParams& operator=(const BaseMediaParams&) = default;

 private:
  int content_type_ = 0;
  int codec_ = 0;
  int data_opt_ = 0;
};

class AudioParams : public BaseMediaParams {
 public:
  // RAW_AUDIO, OPUS, 48 kHz, stereo, multi-stream, 20 ms frames of 960 samples.
  AudioParams();
  // Arguments in the field order of vlox_audio_params.
  AudioParams(int contentType, int codec, int sampleRate, int channel, int dataOpt, int duration,
              int frameSize);
  ~AudioParams() override = default;
  AudioParams(const AudioParams&) = default;
  AudioParams& operator=(const AudioParams&) = default;

  int sampleRate() const { return sample_rate_; }
  int channel() const { return channel_; }
  int duration() const { return duration_; }
  int frameSize() const { return frame_size_; }
  void setSampleRate(int v) { sample_rate_ = v; }
  void setChannel(int v) { channel_ = v; }
  void setDuration(int v) { duration_ = v; }
  void setFrameSize(int v) { frame_size_ = v; }

  // Throws std::invalid_argument with the message of the first rule broken.
  void validate() const;
  vlox_audio_params toNative() const;

 private:
  int sample_rate_;
  int channel_;
  int duration_;
  int frame_size_;
};

class VideoParams : public BaseMediaParams {
 public:
  VideoParams() = default;
  VideoParams(int contentType, int codec, int resolution, int dataOpt, int fps);
  ~VideoParams() override = default;
  VideoParams(const VideoParams&) = default;
  VideoParams& operator=(const VideoParams&) = default;

  int resolution() const { return resolution_; }
  int fps() const { return fps_; }
  void setResolution(int v) { resolution_ = v; }
  void setFps(int v) { fps_ = v; }

  void validate() const;
  vlox_video_params toNative() const;

 private:
  int resolution_ = 0;
  int fps_ = 0;
};

class DeskshareParams : public BaseMediaParams {
 public:
  DeskshareParams() = default;
  // No data option: the native desktop-share record has none.
  DeskshareParams(int contentType, int codec, int resolution, int fps);
  ~DeskshareParams() override = default;
  DeskshareParams(const DeskshareParams&) = default;
  DeskshareParams& operator=(const DeskshareParams&) = default;

  int resolution() const { return resolution_; }
  int fps() const { return fps_; }
  void setResolution(int v) { resolution_ = v; }
  void setFps(int v) { fps_ = v; }

  void validate() const;
  vlox_ds_params toNative() const;

 private:
  int resolution_ = 0;
  int fps_ = 0;
};

// Native records built for one vlox_config call, owned so that nothing leaks
// when an exception passes. get() points into this object.
class NativeMediaParams {
 public:
  NativeMediaParams() = default;
  vlox_media_params* get() { return &params_; }
  const vlox_media_params& value() const { return params_; }

 private:
  friend class MediaParams;
  std::unique_ptr<vlox_audio_params> audio_;
  std::unique_ptr<vlox_video_params> video_;
  std::unique_ptr<vlox_ds_params> ds_;
  vlox_media_params params_{nullptr, nullptr, nullptr};
};

// At most one record of each kind, deep-copied on assignment.
class MediaParams {
 public:
  MediaParams() = default;
  MediaParams(const MediaParams& other);
  MediaParams& operator=(const MediaParams& other);
  MediaParams(MediaParams&&) noexcept = default;
  MediaParams& operator=(MediaParams&&) noexcept = default;
  ~MediaParams() = default;

  void setAudioParams(const AudioParams& p);
  void setVideoParams(const VideoParams& p);
  void setDeskshareParams(const DeskshareParams& p);

  bool hasAudioParams() const { return audio_ != nullptr; }
  bool hasVideoParams() const { return video_ != nullptr; }
  bool hasDeskshareParams() const { return ds_ != nullptr; }
  bool empty() const { return !audio_ && !video_ && !ds_; }

  // Throw vlox::Exception (code 2) when the kind is not held.
  const AudioParams& audioParams() const;
  const VideoParams& videoParams() const;
  const DeskshareParams& deskshareParams() const;

  // Native records for every kind held, whatever media types are switched on.
  NativeMediaParams toNative() const;

 private:
  std::unique_ptr<DeskshareParams> ds_;
  std::unique_ptr<AudioParams> audio_;
  std::unique_ptr<VideoParams> video_;
};

}  // namespace vlox
