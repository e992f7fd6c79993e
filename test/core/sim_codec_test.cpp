// What a simulated stream's frames hold in each codec, decoded by the tests'
// own decoders (libavcodec) and compared with the PCM the same meeting gives.
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fixture.h"
#include "media_decoder.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Frame {
  Bytes data;
  unsigned long timestamp = 0;
  // Frames from different participants can land in one list, as video and share do, so the sender
  // travels with the frame.
  int user_id = 0;
};

// Frames of one meeting, played as fast as it goes in poll mode.
struct Meeting {
  std::map<int, std::vector<Frame>> audio;  // by participant
  std::vector<Frame> video, share;
};

// The coded run and its PCM reference both play this URL, so they differ only in their audio
// parameters. play() relies on mode=poll, because it drives the stream by calling poll() itself.
const char kUrl[] = "sim:participants=2&seconds=3&pace=0&mode=poll&seed=5";

// Joins one meeting and polls it until the leave callback sets left, then returns what the
// callbacks stored. The flag is not covered by the mutex, so the leave must be reported on the
// polling thread.
Meeting play(const std::function<void(vlox::Client&)>& configure) {
  Meeting m;
  std::mutex mutex;
  bool left = false;
  // Declared after m, mutex and left, and so destroyed before them: the callbacks hold references
  // to all three.
  vlox::Client client;
  auto keep = [&](std::vector<Frame>* list) {
    // The list pointer is captured by value because it is a parameter of keep, gone once keep
    // returns; the mutex outlives the client and can be held by reference.
    return [&mutex, list](const Bytes& data, unsigned long ts, const vlox::Metadata& meta) {
      std::lock_guard<std::mutex> lock(mutex);
      list->push_back({data, ts, meta.userId()});
    };
  };
  client.setOnAudioData([&](const Bytes& data, unsigned long ts, const vlox::Metadata& meta) {
    std::lock_guard<std::mutex> lock(mutex);
    m.audio[meta.userId()].push_back({data, ts, meta.userId()});
  });
  client.setOnVideoData(keep(&m.video));
  client.setOnDeskshareData(keep(&m.share));
  client.setOnLeave([&](int) { left = true; });
  // Settings go in before join(), so the stream starts with them.
  configure(client);
  client.join("uuid-1", "stream-1", "signature", kUrl, 0);
  // The cap turns a stream that never leaves into a failed test instead of an endless loop. An
  // ASSERT cannot follow here, since it needs a function returning void.
  for (int polls = 0; !left && polls < 1000000; ++polls) client.poll();
  EXPECT_TRUE(left);
  return m;
}

Meeting playAudio(const vlox::AudioParams& params) {
  return play([&](vlox::Client& c) {
    c.setAudioParams(params);
    c.enableVideo(false);
    c.enableDeskshare(false);
  });
}

// Joins little-endian byte pairs into signed samples, channels still interleaved: 0x34 0x12 gives
// 0x1234, and 0xFF 0xFF gives 65535, which the cast turns into -1. An odd last byte is dropped.
std::vector<double> pcmSamples(const std::vector<Frame>& frames) {
  std::vector<double> out;
  for (const Frame& f : frames)
    for (size_t i = 0; i + 1 < f.data.size(); i += 2)
      out.push_back(static_cast<int16_t>(f.data[i] | (f.data[i + 1] << 8)));
  return out;
}

// How closely `decoded` follows `reference`, at the delay of the decoder (up
// to `max_delay` sample frames) that fits best.
struct Match {
  double db = -100;     // signal-to-noise ratio of the waveform
  double envelope = 0;  // correlation of the loudness of 10 ms blocks
};

// Tries one delay after another, keeps the one with the highest signal-to-noise ratio, then
// compares loudness at that delay. Both inputs are interleaved and must share rate and channel
// count. Noise with a hundredth of the signal's energy gives 20 dB.
Match match(const std::vector<double>& decoded, const std::vector<double>& reference, int rate,
            int channels, int max_delay) {
  Match best;
  size_t best_shift = 0;
  for (int d = 0; d <= max_delay; ++d) {
    // Shifting by whole sample frames keeps left compared with left: a delay of 22 in stereo skips
    // 44 values.
    const size_t shift = static_cast<size_t>(d * channels);
    // Larger delays would leave nothing to compare either, and the unsigned subtraction below
    // would wrap around.
    if (decoded.size() <= shift) break;
    const size_t n = std::min(decoded.size() - shift, reference.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
      signal += reference[i] * reference[i];
      const double e = decoded[i + shift] - reference[i];
      noise += e * e;
    }
    if (signal <= 0 || noise <= 0) continue;
    const double db = 10 * std::log10(signal / noise);
    if (db > best.db) best.db = db, best_shift = shift;
  }
  // Values in 10 ms over all channels: 80 for 8 kHz mono, 960 for 48 kHz stereo. The loop below
  // takes whole blocks only, so a shorter tail is ignored.
  const size_t block = static_cast<size_t>(rate / 100 * channels);
  std::vector<double> a, b;
  for (size_t at = 0; at + block <= reference.size() && best_shift + at + block <= decoded.size();
       at += block) {
    double x = 0, y = 0;
    for (size_t i = at; i < at + block; ++i) {
      x += reference[i] * reference[i];
      y += decoded[best_shift + i] * decoded[best_shift + i];
    }
    a.push_back(std::sqrt(x / block));
    b.push_back(std::sqrt(y / block));
  }
  // Without a single whole block n is 0, but then the loops do not run, nothing is divided by it
  // and the envelope stays 0.
  const double n = static_cast<double>(a.size());
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); ++i) ma += a[i] / n, mb += b[i] / n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  // Pearson correlation, which a constant gain does not change. Loudness that never varies has no
  // variance to divide by, so the envelope stays 0 and the test's limit fails.
  if (saa > 0 && sbb > 0) best.envelope = sab / std::sqrt(saa * sbb);
  return best;
}

class SimCodecTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    vlox::Client::initialize("", 1, "");
  }
};

TEST_F(SimCodecTest, AudioFramesDecodeToTheVoicesOfTheMeeting) {
  struct Case {
    const char* name;
    // The rate code need not match the decoded rate: the G.711 rows pass 1 and 3, yet both expect
    // 8000 Hz samples, equal to L16 with code 0.
    int codec, rate_code, channels, duration;
    const char* decoder;
    int rate;                  // of the decoded samples
    int reference_code;        // the L16 rate that gives the same samples
    // G.711 spends one byte a sample, so 30 ms of stereo at 8 kHz is 240 * 2 = 480. G.722 packs
    // two 16 kHz samples into a byte, so 40 ms of stereo is 640 samples, or 320 bytes, per
    // channel.
    int bytes;                 // of every frame; 0: varies (Opus)
    int frame_samples;         // per channel, of every decoded frame
    // At 30 dB the noise has a thousandth of the signal's energy; at 1 dB, the Opus limit, it may
    // reach about 79 percent. For Opus the envelope check therefore carries most of the weight.
    double min_db;             // of the decoded waveform against the PCM
    bool per_channel = false;  // a mono decoder for each channel's interleaved bytes
  };
  // Opus has no 30 ms or 25 ms frame, so those rows need packets of three 10 ms and five 5 ms
  // frames.
  const Case cases[] = {
      {"G711 8 kHz mono 20 ms", 2, 1, 1, 20, "pcm_mulaw", 8000, 0, 160, 160, 30},
      {"G711 stereo 30 ms", 2, 3, 2, 30, "pcm_mulaw", 8000, 0, 480, 240, 30},
      {"G722 mono 20 ms", 3, 1, 1, 20, "g722", 16000, 1, 160, 320, 10},
      {"G722 stereo 40 ms", 3, 0, 2, 40, "g722", 16000, 1, 640, 640, 10, true},
      {"OPUS stereo 20 ms", 4, 3, 2, 20, "opus", 48000, 3, 0, 960, 1},
      {"OPUS mono 60 ms", 4, 3, 1, 60, "opus", 48000, 3, 0, 2880, 1},
      {"OPUS mono 30 ms, three frames in one packet", 4, 3, 1, 30, "opus", 48000, 3, 0, 1440, 1},
      {"OPUS stereo 25 ms, five frames in one packet", 4, 3, 2, 25, "opus", 48000, 3, 0, 1200, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vloxsim::reset();
    const Meeting coded =
        playAudio(vlox::AudioParams(2, c.codec, c.rate_code, c.channels, 2, c.duration, 0));
    // Codec 1 is L16. The same duration makes frame i of both runs cover the same stretch of the
    // meeting, and play() returned only after the leave, so this join starts from the beginning
    // again.
    const Meeting pcm =
        playAudio(vlox::AudioParams(2, 1, c.reference_code, c.channels, 2, c.duration, 0));
    ASSERT_EQ(coded.audio.size(), 2u);
    for (const auto& [user, frames] : coded.audio) {
      SCOPED_TRACE(user);
      const std::vector<Frame>& reference = pcm.audio.at(user);
      ASSERT_EQ(frames.size(), reference.size());
      const int decoders = c.per_channel ? c.channels : 1;
      // Created per participant and kept for all of that participant's frames, because decoding a
      // frame depends on the ones before it.
      std::vector<std::unique_ptr<MediaDecoder>> decoder;
      for (int d = 0; d < decoders; ++d) {
        decoder.push_back(std::make_unique<MediaDecoder>(c.decoder, c.rate, c.channels / decoders));
        ASSERT_TRUE(decoder.back()->ready());
      }
      for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].timestamp, reference[i].timestamp);
        if (c.bytes > 0) {
          EXPECT_EQ(frames[i].data.size(), static_cast<size_t>(c.bytes));
        }
        for (int d = 0; d < decoders; ++d) {
          Bytes part;
          // With two decoders, decoder 1 gets bytes 1, 3, 5 and so on; with one, the whole frame
          // is copied.
          for (size_t b = static_cast<size_t>(d); b < frames[i].data.size(); b += decoders)
            part.push_back(frames[i].data[b]);
          ASSERT_TRUE(decoder[d]->decode(part)) << "frame " << i;
          EXPECT_EQ(decoder[d]->lastSamples(), c.frame_samples) << "frame " << i;
        }
      }
      for (int d = 1; d < decoders; ++d)
        ASSERT_EQ(decoder[d]->samples().size(), decoder[0]->samples().size());
      std::vector<double> decoded;  // the channels interleaved again
      // Walks by the length of decoder 0, which is why equal lengths are asserted first. A single
      // decoder's samples are already interleaved and pass through unchanged.
      for (size_t k = 0; k < decoder[0]->samples().size(); ++k)
        for (int d = 0; d < decoders; ++d) decoded.push_back(decoder[d]->samples()[k]);
      // The decoders delay by up to 10 ms (G.722 by 22 samples, Opus by about 310).
      const Match m = match(decoded, pcmSamples(reference), c.rate, c.channels, c.rate / 100);
      EXPECT_GT(m.db, c.min_db);
      EXPECT_GT(m.envelope, 0.95);  // loud where the meeting is loud
    }
  }
}

TEST_F(SimCodecTest, OpusPacketsLastADurationAPacketCanHave) {
  struct Case {
    int configured, sent;  // milliseconds
  };
  // The expected lengths are multiples of 5 ms up to 120 ms, the longest an Opus packet may last:
  // 22 becomes 20, 3 becomes 5, 200 becomes 120, while 45 and 80 stay.
  for (const Case& c : {Case{22, 20}, Case{3, 5}, Case{200, 120}, Case{45, 45}, Case{80, 80}}) {
    SCOPED_TRACE(c.configured);
    vloxsim::reset();
    const Meeting m = playAudio(vlox::AudioParams(2, 4, 3, 1, 2, c.configured, 0));
    // Without audio the loop below would check nothing and the test would pass.
    ASSERT_FALSE(m.audio.empty());
    for (const auto& [user, frames] : m.audio) {
      SCOPED_TRACE(user);
      ASSERT_GE(frames.size(), 2u);
      MediaDecoder decoder("opus", 48000, 1);
      ASSERT_TRUE(decoder.ready());
      for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(decoder.decode(frames[i].data)) << "frame " << i;
        // 48 samples a millisecond at 48 kHz, so 20 ms must decode to 960.
        EXPECT_EQ(decoder.lastSamples(), 48 * c.sent) << "frame " << i;
        if (i > 0) {
          // Timestamps advance by the length sent, not the one configured; otherwise a setting of
          // 22 would drift 2 ms a packet.
          EXPECT_EQ(frames[i].timestamp - frames[i - 1].timestamp, static_cast<unsigned>(c.sent));
        }
      }
    }
  }
}

// The types of the NAL units of an Annex B access unit, in order; nothing when
// it does not begin with a start code.
std::vector<int> nalTypes(const Bytes& unit) {
  std::vector<int> types;
  if (unit.size() < 4 || !(unit[0] == 0 && unit[1] == 0 && (unit[2] == 1 || unit[3] == 1)))
    return types;
  // A four-byte start code is matched at its second byte. The type is the low five bits of the
  // byte after the code, so 0x67 gives 7 and 0x65 gives 5. H.264 escapes this pattern inside a
  // unit, so payload bytes cannot be taken for a start code.
  for (size_t i = 0; i + 3 < unit.size(); ++i) {
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
      types.push_back(unit[i + 3] & 0x1f);
      i += 2;
    }
  }
  return types;
}

TEST_F(SimCodecTest, H264FramesAreAccessUnitsOfTheConfiguredSizeAndRate) {
  constexpr int kSps = 7, kPps = 8, kIdr = 5, kSlice = 1;
  struct Case {
    const char* name;
    bool share;
    int resolution, fps;
    int width, height;
  };
  const Case cases[] = {
      {"video SD 5 fps", false, 1, 5, 640, 360},
      {"video HD 30 fps", false, 2, 30, 1280, 720},
      {"video FHD 10 fps", false, 3, 10, 1920, 1080},
      {"desktop share QHD 2 fps", true, 4, 2, 2560, 1440},
      {"desktop share SD 15 fps", true, 1, 15, 640, 360},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vloxsim::reset();
    const Meeting m = play([&](vlox::Client& client) {
      client.enableAudio(false);
      if (c.share) {
        client.setDeskshareParams(vlox::DeskshareParams(3, 7, c.resolution, c.fps));
        client.enableVideo(false);
      } else {
        client.setVideoParams(vlox::VideoParams(3, 7, c.resolution, 3, c.fps));
        client.enableDeskshare(false);
      }
    });
    const std::vector<Frame>& frames = c.share ? m.share : m.video;
    ASSERT_GE(frames.size(), 2u);
    // One decoder for the whole stream, since frames between key frames build on earlier pictures.
    MediaDecoder decoder("h264");
    ASSERT_TRUE(decoder.ready());
    int keys = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<int> types = nalTypes(frames[i].data);
      ASSERT_FALSE(types.empty()) << "no start code";
      const bool key = std::count(types.begin(), types.end(), kIdr) > 0;
      if (key) {
        ++keys;
        // SPS and PPS come first in a key frame.
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types[0], kSps);
        EXPECT_EQ(types[1], kPps);
      } else {
        // Exactly one slice and nothing else: a second slice or a repeated parameter set would
        // fail here.
        EXPECT_EQ(types, std::vector<int>{kSlice});
      }
      // Checked both ways, so an extra key frame fails like a missing one. At 5 fps the keys are
      // frames 0, 10, 20.
      EXPECT_EQ(key, i == 0 || i % static_cast<size_t>(2 * c.fps) == 0);  // every 2 s
      if (i > 0) {
        // Integer division: 30 fps expects steps of 33 ms, 15 fps steps of 66.
        EXPECT_EQ(frames[i].timestamp - frames[i - 1].timestamp, 1000u / c.fps);
      }
      ASSERT_TRUE(decoder.decode(frames[i].data));
    }
    // A decoder may hold pictures back, so it is drained before they are counted.
    ASSERT_TRUE(decoder.flush());
    EXPECT_GE(keys, 1);
    EXPECT_EQ(decoder.frames(), static_cast<int>(frames.size()));
    EXPECT_EQ(decoder.width(), c.width);
    // H.264 codes luma in blocks of 16 lines, so 1080 is coded as 1088 and has to be cropped by
    // the SPS.
    EXPECT_EQ(decoder.height(), c.height);
  }
}

// Every JPEG and PNG frame is a whole file a decoder reads, of the configured
// size, for video and desktop share alike.
TEST_F(SimCodecTest, JpegAndPngFramesDecodeToPicturesOfTheConfiguredSize) {
  constexpr int kJpg = 5, kPng = 6;
  struct Case {
    const char* name;
    bool share;
    int codec, resolution;
    int width, height;
  };
  const Case cases[] = {
      {"video JPEG SD", false, kJpg, 1, 640, 360},
      {"video PNG HD", false, kPng, 2, 1280, 720},
      {"video JPEG FHD", false, kJpg, 3, 1920, 1080},
      {"video JPEG QHD", false, kJpg, 4, 2560, 1440},
      {"desktop share PNG QHD", true, kPng, 4, 2560, 1440},
      {"desktop share JPEG HD", true, kJpg, 2, 1280, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vloxsim::reset();
    const Meeting m = play([&](vlox::Client& client) {
      client.enableAudio(false);
      if (c.share) {
        client.setDeskshareParams(vlox::DeskshareParams(3, c.codec, c.resolution, 5));
        client.enableVideo(false);
      } else {
        client.setVideoParams(vlox::VideoParams(3, c.codec, c.resolution, 3, 5));
        client.enableDeskshare(false);
      }
    });
    const std::vector<Frame>& frames = c.share ? m.share : m.video;
    ASSERT_GE(frames.size(), 2u);
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      // A new decoder for each frame, so a picture cannot lean on anything from an earlier one.
      MediaDecoder decoder(c.codec == kJpg ? "mjpeg" : "png");
      ASSERT_TRUE(decoder.ready());
      ASSERT_TRUE(decoder.decode(frames[i].data));
      ASSERT_TRUE(decoder.flush());
      // Exactly one picture, counted after the flush so that a delayed one is included.
      EXPECT_EQ(decoder.frames(), 1);
      EXPECT_EQ(decoder.width(), c.width);
      EXPECT_EQ(decoder.height(), c.height);
    }
  }
}

}  // namespace
