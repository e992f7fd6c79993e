/*
 * Turns rendered 16-bit PCM frames into the codec of an AudioFormat. The constructor creates the
 * library encoders that codec needs, and encode picks the path by the same format, so the two must
 * agree. Opus and G.722 encoders carry state from one frame to the next, so frames must be passed
 * in stream order. A failure, whether in creating an encoder or in encoding, shows as an empty
 * result.
 */
#include "sim_audio_codec.h"

#include <opus.h>
// spandsp's headers need telephony.h first.
// clang-format off
#include <spandsp/telephony.h>
#include <spandsp/bit_operations.h>
#include <spandsp/g711.h>
#include <spandsp/g722.h>
// clang-format on

#include <cstdint>
#include <cstring>

namespace vloxsim {

namespace {

// At 64000 bit/s, G.722 puts two 16 kHz samples into one byte, which is why the buffers below hold
// half as many bytes as samples.
constexpr int kG722BitRate = 64000;
constexpr int kOpusComplexity = 5;  // a meeting of many voices encodes fast enough
constexpr int kOpusMaxPacket = 4000;

// Copies instead of casting the pointer, because a byte buffer may not be read as int16_t.
std::vector<int16_t> samplesOf(const std::vector<unsigned char>& pcm) {
  std::vector<int16_t> samples(pcm.size() / 2);
  std::memcpy(samples.data(), pcm.data(), samples.size() * 2);  // little-endian host
  return samples;
}

struct OpusDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct G722Deleter {
  void operator()(g722_encode_state_t* s) const { g722_encode_free(s); }
};

// The frame sizes a single opus_encode accepts, in milliseconds (2.5 aside).
bool oneOpusFrame(int ms) { return ms == 5 || ms == 10 || (ms % 20 == 0 && ms <= 120); }

}  // namespace

// Holds the encoders of one codec: opus or g722, neither for G.711 and PCM. A null pointer where
// the codec needs an encoder means its creation failed.
struct AudioEncoder::Codec {
  std::unique_ptr<OpusEncoder, OpusDeleter> opus;
  std::unique_ptr<g722_encode_state_t, G722Deleter> g722[2];  // one per channel

  std::vector<unsigned char> ulaw(const std::vector<int16_t>& in) const {
    std::vector<unsigned char> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = linear_to_ulaw(in[i]);
    return out;
  }

  // Each channel encoded on its own; one byte per channel and 1/8000 s,
  // interleaved like the samples of a multi-channel RTP stream.
  std::vector<unsigned char> g722Encode(const std::vector<int16_t>& in, int channels) {
    // For 20 ms of stereo at 16 kHz, 640 samples come in: 320 per channel, 160 coded bytes each,
    // 320 bytes out.
    const size_t frames = in.size() / static_cast<size_t>(channels);
    std::vector<unsigned char> out(frames / 2 * static_cast<size_t>(channels));
    std::vector<int16_t> mono(frames);
    std::vector<uint8_t> coded(frames / 2);
    for (int c = 0; c < channels; ++c) {
      for (size_t i = 0; i < frames; ++i) mono[i] = in[i * static_cast<size_t>(channels) + c];
      const int n = g722_encode(g722[c].get(), coded.data(), mono.data(), static_cast<int>(frames));
      if (n != static_cast<int>(coded.size())) return {};
      for (size_t i = 0; i < coded.size(); ++i)
        out[i * static_cast<size_t>(channels) + c] = coded[i];
    }
    return out;
  }

  // One packet of the whole frame: a single Opus frame where the duration
  // allows it, else 5 or 10 ms frames joined into one packet.
  std::vector<unsigned char> opusEncode(const std::vector<int16_t>& in, const AudioFormat& f) {
    const int per_ms = f.rate / 1000;
    // A 40 ms frame is encoded whole, 30 ms as three of 10 and 25 ms as five of 5.
    const int frame_ms = oneOpusFrame(f.duration_ms) ? f.duration_ms
                         : f.duration_ms % 10 == 0   ? 10
                                                     : 5;
    const int count = f.duration_ms / frame_ms;
    const size_t step = static_cast<size_t>(frame_ms) * static_cast<size_t>(per_ms * f.channels);
    std::vector<std::vector<unsigned char>> packets(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      auto& packet = packets[static_cast<size_t>(i)];
      packet.resize(kOpusMaxPacket);
      // libopus wants the size per channel while step counts all channels: 10 ms of stereo at 48
      // kHz is 480 against 960.
      const opus_int32 n = opus_encode(opus.get(), in.data() + step * static_cast<size_t>(i),
                                       frame_ms * per_ms, packet.data(), kOpusMaxPacket);
      if (n < 0) return {};
      packet.resize(static_cast<size_t>(n));
    }
    if (count == 1) return packets[0];
    OpusRepacketizer* joiner = opus_repacketizer_create();
    if (joiner == nullptr) return {};
    std::vector<unsigned char> out(static_cast<size_t>(kOpusMaxPacket) * 2);
    opus_int32 n = OPUS_OK;
    // The repacketizer keeps pointers to the packets rather than copies, so they must stay
    // unchanged until opus_repacketizer_out has run.
    for (auto& packet : packets) {
      n = opus_repacketizer_cat(joiner, packet.data(), static_cast<opus_int32>(packet.size()));
      if (n != OPUS_OK) break;
    }
    if (n == OPUS_OK)
      n = opus_repacketizer_out(joiner, out.data(), static_cast<opus_int32>(out.size()));
    opus_repacketizer_destroy(joiner);
    // n is the joined length or the first error, tested only after the repacketizer is destroyed
    // so that no path leaks it.
    if (n < 0) return {};
    out.resize(static_cast<size_t>(n));
    return out;
  }
};

AudioEncoder::AudioEncoder(const AudioFormat& format)
    : format_(format), codec_(std::make_unique<Codec>()) {
  if (format.codec == vloxdk::kAudioCodecOpus) {
    int error = OPUS_OK;
    codec_->opus.reset(
        opus_encoder_create(format.rate, format.channels, OPUS_APPLICATION_VOIP, &error));
    if (error != OPUS_OK) codec_->opus.reset();
    if (codec_->opus) opus_encoder_ctl(codec_->opus.get(), OPUS_SET_COMPLEXITY(kOpusComplexity));
  } else if (format.codec == vloxdk::kAudioCodecG722) {
    // Each channel needs its own encoder, since the state follows one signal. Given null, spandsp
    // allocates the state that G722Deleter frees.
    for (int c = 0; c < format.channels; ++c)
      codec_->g722[c].reset(g722_encode_init(nullptr, kG722BitRate, 0));
  }
}

// Defined here because deleting Codec needs its complete type, which the header only declares.
AudioEncoder::~AudioEncoder() = default;

std::vector<unsigned char> AudioEncoder::encode(const std::vector<unsigned char>& pcm) {
  switch (format_.codec) {
    case vloxdk::kAudioCodecG711:
      return codec_->ulaw(samplesOf(pcm));
    case vloxdk::kAudioCodecG722:
      for (int c = 0; c < format_.channels; ++c)
        if (!codec_->g722[c]) return {};
      return codec_->g722Encode(samplesOf(pcm), format_.channels);
    case vloxdk::kAudioCodecOpus:
      if (!codec_->opus) return {};
      return codec_->opusEncode(samplesOf(pcm), format_);
    default:
      return pcm;
  }
}

}  // namespace vloxsim
