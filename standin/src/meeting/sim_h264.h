// H264 video of a simulated stream, made with openh264: one Annex B access unit
// per frame, start codes included. Key frames carry SPS and PPS first.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim_picture.h"

class ISVCEncoder;

namespace vloxsim {

class H264Encoder {
 public:
  // Key frames come every two seconds of frames, and first.
  H264Encoder(int width, int height, int fps);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  bool fits(const PictureFormat& f) const {
    return f.width == width_ && f.height == height_ && f.fps == fps_;
  }
  // The canvas as one access unit. Empty when the encoder failed.
  std::vector<unsigned char> encode(const Canvas& canvas, int64_t at_ms);

 private:
  int width_, height_, fps_;
  ISVCEncoder* encoder_ = nullptr;
  std::vector<unsigned char> yuv_;  // I420 planes of the canvas
};

}  // namespace vloxsim
