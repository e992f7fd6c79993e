// Audio frames in the codec of the audio record: PCM as rendered (L16), G.711
// u-law (spandsp), G.722 (spandsp) or Opus packets (libopus). One encoder per
// stream of frames: the compressed codecs keep state from frame to frame.
#pragma once

#include <memory>
#include <vector>

#include "sim_audio.h"

namespace vloxsim {

class AudioEncoder {
 public:
  explicit AudioEncoder(const AudioFormat& format);
  ~AudioEncoder();
  AudioEncoder(const AudioEncoder&) = delete;
  AudioEncoder& operator=(const AudioEncoder&) = delete;

  const AudioFormat& format() const { return format_; }
  // One frame of rendered PCM (format().bytes() bytes) in the codec. Empty when
  // the encoder failed.
  std::vector<unsigned char> encode(const std::vector<unsigned char>& pcm);

 private:
  struct Codec;
  AudioFormat format_;
  std::unique_ptr<Codec> codec_;
};

}  // namespace vloxsim
