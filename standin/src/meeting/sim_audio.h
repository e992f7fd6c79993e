// Audio of a simulated stream: the frame format taken from the last audio
// record and speech-like signals, one voice per participant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vloxdk/codes.h"
#include "vloxdk/vloxdk.h"

namespace vloxsim {

// The form of one audio frame. The voices are rendered as 16-bit PCM at
// `rate`, interleaved when stereo, then encoded in `codec` (sim_audio_codec.h).
// L16 and unknown codecs send that PCM as it is.
struct AudioFormat {
  int codec = vloxdk::kAudioCodecL16;
  int rate = 48000;      // samples per second and channel
  int channels = 2;      // 1 or 2
  int duration_ms = 20;  // length of one frame

  int samplesPerChannel() const { return rate / 1000 * duration_ms; }
  size_t bytes() const { return static_cast<size_t>(samplesPerChannel()) * channels * 2; }
  bool operator==(const AudioFormat& o) const {
    return codec == o.codec && rate == o.rate && channels == o.channels &&
           duration_ms == o.duration_ms;
  }
  bool operator!=(const AudioFormat& o) const { return !(*this == o); }
};

// The format for a record (`has` false: no record was configured).
AudioFormat audioFormat(bool has, const vlox_audio_params& params);

struct Voice {
  double pitch = 120;  // Hz
  double pan = 0;      // -1 left to 1 right
  double level = 1;    // 1 for the active speaker, lower for the others
  int id = 0;          // varies the rhythm between voices
};

// One frame of all voices mixed, starting at stream time `start_ms`. A voice
// depends only on the time, so consecutive frames join without a click.
std::vector<unsigned char> renderPcm(const AudioFormat& format, int64_t start_ms,
                                     const std::vector<Voice>& voices);

}  // namespace vloxsim
