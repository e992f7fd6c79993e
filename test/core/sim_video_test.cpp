// What the simulated stream's H264 frames weigh: a camera stream at the bit
// rate of its size and frame rate, key frames a few times a P-frame, and a
// shared screen whose frames are small while only the pointer moves.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fixture.h"
#include "sim_recorder.h"

namespace {

using simtest::Frame;
using simtest::Recorder;

constexpr int kSeconds = 5;

bool isKey(const std::vector<unsigned char>& unit) {
  for (size_t i = 0; i + 3 < unit.size(); ++i)
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1f) == 5)
      return true;
  return false;
}

size_t median(std::vector<size_t> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Sizes {
  std::vector<size_t> keys, others;  // in the order they came
  size_t total = 0;
};

Sizes sizesOf(const std::vector<Frame>& frames) {
  Sizes s;
  for (const Frame& f : frames) {
    (isKey(f.data) ? s.keys : s.others).push_back(f.data.size());
    s.total += f.data.size();
  }
  return s;
}

class SimVideoTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    vlox::Client::initialize("", 1, "");
  }

  // The frames of one kind of a meeting of two, played as fast as it goes.
  static std::vector<Frame> play(bool share, int resolution, int fps,
                                 const std::string& meeting = "participants=2&seed=5&seconds=" +
                                                              std::to_string(kSeconds)) {
    vloxsim::reset();
    Recorder rec;
    vlox::Client client;
    rec.listen(client);
    rec.listenToMedia(client);
    client.enableAudio(false);
    if (share) {
      client.setDeskshareParams(vlox::DeskshareParams(3, 7, resolution, fps));
      client.enableVideo(false);
    } else {
      client.setVideoParams(vlox::VideoParams(3, 7, resolution, 3, fps));
      client.enableDeskshare(false);
    }
    client.join("uuid-1", "stream-1", "signature", "sim:pace=0&mode=poll&" + meeting, 0);
    EXPECT_TRUE(rec.pollUntilLeave(client));
    client.release();
    return rec.frames(share ? Recorder::kShare : Recorder::kVideo);
  }
};

// A camera stream of a meeting: about 0.5 Mbit/s at 640x360, 1.5 at 1280x720,
// 2.8 at 1920x1080 and 4.2 at 2560x1440 for 30 fps, in proportion at other
// rates. Key frames (every 2 s) weigh several P-frames: tens of kilobytes at
// HD and above. At a low rate they take more of the bits, and P-frames less.
TEST_F(SimVideoTest, CameraFramesWeighWhatARealStreamCarries) {
  struct Case {
    const char* name;
    int resolution, fps;
    double mbits;          // the stream's rate, Mbit/s
    size_t p_low, p_high;  // median P-frame, bytes
    size_t key_low;        // every key frame but the first, bytes
  };
  const Case cases[] = {
      {"SD 30 fps", 1, 30, 0.53, 1500, 3500, 5000},
      {"HD 30 fps", 2, 30, 1.5, 4000, 12000, 15000},
      {"HD 5 fps", 2, 5, 0.25, 3000, 12000, 15000},
      {"FHD 30 fps", 3, 30, 2.76, 8000, 18000, 25000},
      {"QHD 5 fps", 4, 5, 0.71, 9000, 28000, 35000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Frame> frames = play(false, c.resolution, c.fps);
    const int step_ms = 1000 / c.fps;
    ASSERT_EQ(frames.size(), static_cast<size_t>((kSeconds * 1000 + step_ms - 1) / step_ms));
    const Sizes s = sizesOf(frames);
    ASSERT_EQ(s.keys.size(), 3u);  // at 0, 2 and 4 s
    const size_t p = median(s.others);
    const double mbits = static_cast<double>(s.total) * 8 / kSeconds / 1e6;
    std::printf("%-10s P-frames median %6zu bytes, key frames", c.name, p);
    for (size_t k : s.keys) std::printf(" %6zu", k);
    std::printf(", %.2f Mbit/s\n", mbits);
    // The rate the stream keeps, its first key frame included.
    EXPECT_GE(mbits, c.mbits * 0.8);
    EXPECT_LE(mbits, c.mbits * 1.2);
    EXPECT_GE(p, c.p_low);
    EXPECT_LE(p, c.p_high);
    for (size_t i = 1; i < s.keys.size(); ++i) {
      EXPECT_GE(s.keys[i], c.key_low) << "key frame " << i;
      EXPECT_GE(s.keys[i], 3 * p) << "key frame " << i;
    }
  }
}

// Key frames come every two seconds of frames and at no other time, also
// when the picture changes whole, as it does when another participant speaks.
TEST_F(SimVideoTest, KeyFramesComeEveryTwoSecondsOnly) {
  const int fps = 30;
  const std::vector<Frame> frames = play(false, 1, fps, "participants=3&seed=1&seconds=10");
  ASSERT_EQ(frames.size(), 304u);
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(isKey(frames[i].data), i % (2 * fps) == 0) << "frame " << i;
}

// A shared screen is crisp: its key frames hold the text of a slide, and while
// only the pointer moves a frame holds little.
TEST_F(SimVideoTest, SharedScreenFramesAreLargeOnlyWhenTheSlideIsNew) {
  const std::vector<Frame> frames = play(true, 2, 15);  // HD, 15 fps
  ASSERT_FALSE(frames.empty());
  const Sizes s = sizesOf(frames);
  ASSERT_GE(s.keys.size(), 1u);
  for (size_t k : s.keys) EXPECT_GE(k, 10000u);
  EXPECT_LE(median(s.others), 2000u);
}

// The grain and the motion of the picture come from the frame's time alone,
// so that the same seed plays the same frames, byte for byte.
TEST_F(SimVideoTest, TheSameSeedPlaysTheSameFrames) {
  const std::vector<Frame> a = play(false, 2, 10), b = play(false, 2, 10);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a[i].timestamp, b[i].timestamp);
    EXPECT_TRUE(a[i].data == b[i].data);
  }
}

}  // namespace
