#include "sim_h264.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim_vector.h"

namespace vloxsim {

namespace {

constexpr int kKeySeconds = 2;
// What a camera stream of a meeting carries at 1280x720 and 30 fps.
constexpr double kHdBitsPerSecond = 1.5e6;

// The bit rate of a stream of that size and rate: about 0.53 Mbit/s at 640x360,
// 1.5 at 1280x720, 2.8 at 1920x1080 and 4.2 at 2560x1440 for 30 fps, growing
// less than the pixels do, and in proportion to the frame rate, so that frames
// are of the same size at any rate.
int bitRate(int width, int height, int fps) {
  const double pixels = static_cast<double>(width) * height / (1280.0 * 720.0);
  return static_cast<int>(kHdBitsPerSecond * std::pow(pixels, 0.75) * fps / 30.0);
}

// BT.601 studio range.
VLOXSIM_PIXEL_LOOP void lumaRow(const unsigned char* __restrict rgb, unsigned char* __restrict y,
                                int width) {
  for (int x = 0; x < width; ++x) {
    const int r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
    y[x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);  // 16..235
  }
}

// The chroma of every pixel of the row into u_all and v_all, then of every
// other one into u and v: two loops the compiler vectorises, where one loop
// over every other pixel it does not.
VLOXSIM_PIXEL_LOOP void chromaRow(const unsigned char* __restrict rgb, unsigned char* __restrict u,
                                  unsigned char* __restrict v, unsigned char* __restrict u_all,
                                  unsigned char* __restrict v_all, int width) {
  for (int x = 0; x < width; ++x) {
    const int r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
    // 16..240: the weights of each sum to 0, their positive part to 112.
    u_all[x] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    v_all[x] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
  }
  for (int x = 0; x < width / 2; ++x) u[x] = u_all[2 * x], v[x] = v_all[2 * x];
}

// Chroma from the top-left pixel of each 2x2 block.
void toI420(const Canvas& canvas, std::vector<unsigned char>& out) {
  const int w = canvas.width(), h = canvas.height();
  out.resize(static_cast<size_t>(w) * h * 3 / 2);
  unsigned char* y_plane = out.data();
  unsigned char* u_plane = y_plane + static_cast<size_t>(w) * h;
  unsigned char* v_plane = u_plane + static_cast<size_t>(w / 2) * (h / 2);
  std::vector<unsigned char> all(static_cast<size_t>(w) * 2);
  const unsigned char* rgb = canvas.pixels().data();
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = rgb + static_cast<size_t>(y) * w * 3;
    lumaRow(row, y_plane + static_cast<size_t>(y) * w, w);
    if (y & 1) continue;
    const size_t c = static_cast<size_t>(y / 2) * (w / 2);
    chromaRow(row, u_plane + c, v_plane + c, all.data(), all.data() + w, w);
  }
}

}  // namespace

H264Encoder::H264Encoder(int width, int height, int fps)
    : width_(width), height_(height), fps_(fps) {
  if (WelsCreateSVCEncoder(&encoder_) != 0 || encoder_ == nullptr) {
    encoder_ = nullptr;
    return;
  }
  int quiet = WELS_LOG_QUIET;
  encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
  SEncParamExt p;
  encoder_->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = width;
  p.iPicHeight = height;
  p.fMaxFrameRate = static_cast<float>(fps);
  p.iTargetBitrate = bitRate(width, height, fps);
  p.iRCMode = RC_BITRATE_MODE;
  p.bEnableFrameSkip = false;          // every frame of the stream is one access unit
  p.bEnableSceneChangeDetect = false;  // key frames every two seconds, and only then
  p.uiIntraPeriod = static_cast<unsigned int>(fps * kKeySeconds);
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.iMultipleThreadIdc = 1;  // no threads of its own
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  p.iComplexityMode = LOW_COMPLEXITY;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = width;
  layer.iVideoHeight = height;
  layer.fFrameRate = static_cast<float>(fps);
  layer.iSpatialBitrate = p.iTargetBitrate;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  int format = videoFormatI420;
  if (encoder_->InitializeExt(&p) != 0 ||
      encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format) != 0) {
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
  }
}

H264Encoder::~H264Encoder() {
  if (encoder_ == nullptr) return;
  encoder_->Uninitialize();
  WelsDestroySVCEncoder(encoder_);
}

std::vector<unsigned char> H264Encoder::encode(const Canvas& canvas, int64_t at_ms) {
  if (encoder_ == nullptr || canvas.width() != width_ || canvas.height() != height_) return {};
  toI420(canvas, yuv_);
  SSourcePicture pic{};
  pic.iColorFormat = videoFormatI420;
  pic.iPicWidth = width_;
  pic.iPicHeight = height_;
  pic.iStride[0] = width_;
  pic.iStride[1] = pic.iStride[2] = width_ / 2;
  pic.pData[0] = yuv_.data();
  pic.pData[1] = pic.pData[0] + static_cast<size_t>(width_) * height_;
  pic.pData[2] = pic.pData[1] + static_cast<size_t>(width_ / 2) * (height_ / 2);
  pic.uiTimeStamp = at_ms;
  SFrameBSInfo info{};
  if (encoder_->EncodeFrame(&pic, &info) != cmResultSuccess ||
      info.eFrameType == videoFrameTypeSkip)
    return {};
  std::vector<unsigned char> unit;
  unit.reserve(static_cast<size_t>(std::max(0, info.iFrameSizeInBytes)));
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    size_t bytes = 0;
    for (int n = 0; n < layer.iNalCount; ++n)
      bytes += static_cast<size_t>(layer.pNalLengthInByte[n]);
    unit.insert(unit.end(), layer.pBsBuf, layer.pBsBuf + bytes);
  }
  return unit;
}

}  // namespace vloxsim
