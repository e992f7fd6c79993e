#include "sim_audio.h"

#include <algorithm>
#include <cmath>

namespace vloxsim {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kHarmonics = 5;
constexpr double kPeak = 0.6 * 32767;  // the loudest a single voice gets

// A voiced sound: harmonics of the pitch whose weights drift slowly, like
// vowels changing, shaped into syllables and phrases with pauses.
double voiceAt(const Voice& v, double t) {
  const double rhythm = 3.5 + 0.5 * (v.id % 3);
  const double offset = 0.37 * v.id;
  const double syllable = 0.5 - 0.5 * std::cos(kTwoPi * rhythm * t + offset);
  const double phrase_pos = std::fmod(t + offset, 2.5);  // 2.1 s of speech, 0.4 s of pause
  const double phrase = std::clamp(std::min(phrase_pos, 2.1 - phrase_pos) * 20, 0.0, 1.0);
  double sum = 0;
  for (int k = 1; k <= kHarmonics; ++k) {
    const double weight = (0.55 + 0.45 * std::sin(kTwoPi * (0.6 + 0.35 * k) * t + k)) / k;
    sum += weight * std::sin(kTwoPi * k * v.pitch * t);
  }
  return sum / 2.3 * syllable * phrase;
}

int16_t toSample(double value) {
  return static_cast<int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
}

int rateOf(int code) {
  switch (code) {
    case vloxdk::kSampleRate8k:
      return 8000;
    case vloxdk::kSampleRate16k:
      return 16000;
    case vloxdk::kSampleRate32k:
      return 32000;
    case vloxdk::kSampleRate48k:
      return 48000;
    default:
      return 16000;
  }
}

}  // namespace

AudioFormat audioFormat(bool has, const vlox_audio_params& params) {
  AudioFormat f;
  if (!has) return f;
  f.rate = rateOf(params.sample_rate);
  f.channels = params.channel == vloxdk::kChannelStereo ? 2 : 1;
  if (params.duration > 0)
    f.duration_ms = params.duration;
  else if (params.frame_size > 0)
    f.duration_ms = params.frame_size / (f.rate / 1000);
  f.duration_ms = std::clamp(f.duration_ms, 1, 1000);
  // The compressed codecs have rates of their own, whatever the record's rate.
  switch (params.codec) {
    case vloxdk::kAudioCodecG711:
      f.codec = vloxdk::kAudioCodecG711, f.rate = 8000;
      break;
    case vloxdk::kAudioCodecG722:
      f.codec = vloxdk::kAudioCodecG722, f.rate = 16000;
      break;
    case vloxdk::kAudioCodecOpus:
      // An Opus packet lasts a multiple of 5 ms, at most 120 ms.
      f.codec = vloxdk::kAudioCodecOpus, f.rate = 48000;
      f.duration_ms = std::clamp(f.duration_ms / 5 * 5, 5, 120);
      break;
    default:
      break;  // L16 and unknown codecs: PCM at the record's rate
  }
  return f;
}

std::vector<unsigned char> renderPcm(const AudioFormat& format, int64_t start_ms,
                                     const std::vector<Voice>& voices) {
  const int samples = format.samplesPerChannel();
  std::vector<unsigned char> out(format.bytes());
  const double start = static_cast<double>(start_ms) / 1000;
  unsigned char* p = out.data();
  for (int i = 0; i < samples; ++i) {
    const double t = start + static_cast<double>(i) / format.rate;
    double left = 0, right = 0;
    for (const Voice& v : voices) {
      const double s = kPeak * v.level * voiceAt(v, t);
      left += s * (1 - std::max(0.0, v.pan));
      right += s * (1 + std::min(0.0, v.pan));
    }
    const int16_t mono = toSample((left + right) / 2);
    const int16_t pair[2] = {format.channels == 2 ? toSample(left) : mono, toSample(right)};
    for (int c = 0; c < format.channels; ++c) {
      const uint16_t bits = static_cast<uint16_t>(pair[c]);
      *p++ = static_cast<unsigned char>(bits & 0xff);
      *p++ = static_cast<unsigned char>(bits >> 8);
    }
  }
  return out;
}

}  // namespace vloxsim
