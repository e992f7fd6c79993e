#include "sim_picture.h"

#include <algorithm>
#include <cmath>

#include "vloxdk/codes.h"

namespace vloxsim {

namespace {

constexpr int kMaxFps = 30;
const Rgb kWhite{255, 255, 255};

void sizeOf(int resolution, PictureFormat& f) {
  switch (resolution) {
    case vloxdk::kResolutionHd:
      f.width = 1280, f.height = 720;
      break;
    case vloxdk::kResolutionFhd:
      f.width = 1920, f.height = 1080;
      break;
    case vloxdk::kResolutionQhd:
      f.width = 2560, f.height = 1440;
      break;
    default:
      f.width = 640, f.height = 360;
      break;  // SD, and anything unknown
  }
}

PictureFormat formatOf(int codec, int resolution, int fps) {
  PictureFormat f;
  sizeOf(resolution, f);
  f.codec = codec == vloxdk::kVideoCodecPng    ? PictureCodec::Png
            : codec == vloxdk::kVideoCodecH264 ? PictureCodec::H264
                                               : PictureCodec::Jpeg;
  f.fps = fps <= 0 ? 5 : std::min(fps, kMaxFps);
  return f;
}

Rgb shade(Rgb c, double factor) {
  auto ch = [factor](uint8_t v) {
    return static_cast<uint8_t>(std::clamp(v * factor, 0.0, 255.0));
  };
  return {ch(c.r), ch(c.g), ch(c.b)};
}

// Position of something that sweeps across `span` once every `period_ms`.
int sweep(int64_t at_ms, int64_t period_ms, int span) {
  return static_cast<int>((at_ms % period_ms) * span / period_ms);
}

}  // namespace

PictureFormat videoFormat(bool has, const vlox_video_params& params) {
  return has ? formatOf(params.codec, params.resolution, params.fps)
             : formatOf(vloxdk::kVideoCodecJpg, vloxdk::kResolutionSd, 5);
}

PictureFormat shareFormat(bool has, const vlox_ds_params& params) {
  return has ? formatOf(params.codec, params.resolution, params.fps)
             : formatOf(vloxdk::kVideoCodecJpg, vloxdk::kResolutionSd, 5);
}

Canvas::Canvas(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height * 3) {}

void Canvas::rect(int x, int y, int w, int h, Rgb colour) {
  const int x0 = std::max(0, x), x1 = std::min(width_, x + w);
  const int y0 = std::max(0, y), y1 = std::min(height_, y + h);
  for (int row = y0; row < y1; ++row) {
    unsigned char* p = &pixels_[(static_cast<size_t>(row) * width_ + x0) * 3];
    for (int col = x0; col < x1; ++col) {
      *p++ = colour.r;
      *p++ = colour.g;
      *p++ = colour.b;
    }
  }
}

void Canvas::disc(int cx, int cy, int radius, Rgb colour) {
  for (int dy = -radius; dy <= radius; ++dy) {
    const int half = static_cast<int>(std::sqrt(static_cast<double>(radius * radius - dy * dy)));
    rect(cx - half, cy + dy, 2 * half + 1, 1, colour);
  }
}

void paintSpeaker(Canvas& c, Rgb colour, int64_t at_ms) {
  const int w = c.width(), h = c.height();
  c.fill(shade(colour, 0.35));
  c.disc(w / 2, h * 9 / 20, h / 4, colour);
  c.rect(w / 2 - h / 4, h * 3 / 4, h / 2, h / 8, shade(colour, 0.8));  // shoulders
  c.rect(sweep(at_ms, 4000, w), 0, std::max(2, w / 80), h, kWhite);
}

void paintGallery(Canvas& c, const std::vector<Tile>& tiles, int64_t at_ms) {
  const int w = c.width(), h = c.height();
  c.fill({20, 20, 24});
  const int n = std::max<int>(1, static_cast<int>(tiles.size()));
  const int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  const int rows = (n + cols - 1) / cols;
  const int tw = w / cols, th = h / rows, gap = std::max(2, w / 160);
  for (size_t i = 0; i < tiles.size(); ++i) {
    const int x = static_cast<int>(i) % cols * tw, y = static_cast<int>(i) / cols * th;
    if (tiles[i].speaking) c.rect(x, y, tw, th, kWhite);
    c.rect(x + gap, y + gap, tw - 2 * gap, th - 2 * gap, shade(tiles[i].colour, 0.35));
    c.disc(x + tw / 2, y + th / 2, std::min(tw, th) / 4, tiles[i].colour);
  }
  c.rect(sweep(at_ms, 4000, w), 0, std::max(2, w / 80), h, kWhite);
}

void paintSlide(Canvas& c, Rgb colour, int64_t at_ms) {
  const int w = c.width(), h = c.height();
  const int slide = static_cast<int>(at_ms / 5000);
  c.fill({248, 248, 244});
  c.rect(0, 0, w, h / 6, colour);
  const int line_h = h / 24;
  for (int i = 0; i < 8; ++i) {
    const int len = w * (40 + (slide * 7 + i * 13) % 45) / 100;
    c.rect(w / 12, h / 4 + i * line_h * 2, len, line_h, {90, 90, 96});
  }
  c.disc(sweep(at_ms, 6000, w), h / 2 + sweep(at_ms, 3000, h / 3), std::max(3, h / 60),
         {220, 30, 30});
}

}  // namespace vloxsim
