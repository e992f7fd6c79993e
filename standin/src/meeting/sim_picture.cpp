#include "sim_picture.h"

#include <algorithm>
#include <cmath>

#include "sim_vector.h"
#include "vloxdk/codes.h"

namespace vloxsim {

namespace {

constexpr int kMaxFps = 30;
const Rgb kWhite{255, 255, 255};
constexpr double kPi = 3.14159265358979323846;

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

VLOXSIM_PIXEL_LOOP void fillRow(unsigned char* __restrict p, int pixels, Rgb colour) {
  for (int i = 0; i < pixels; ++i, p += 3) p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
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
  for (int row = y0; row < y1; ++row)
    fillRow(&pixels_[(static_cast<size_t>(row) * width_ + x0) * 3], x1 - x0, colour);
}

void Canvas::disc(int cx, int cy, int radius, Rgb colour) {
  for (int dy = -radius; dy <= radius; ++dy) {
    const int half = static_cast<int>(std::sqrt(static_cast<double>(radius * radius - dy * dy)));
    rect(cx - half, cy + dy, 2 * half + 1, 1, colour);
  }
}

namespace {

// A number of its own for each n, for details that stay put.
uint32_t hashOf(uint32_t n) {
  n ^= n >> 16;
  n *= 0x7feb352dU;
  n ^= n >> 15;
  n *= 0x846ca68bU;
  return n ^ (n >> 16);
}

// A shade of its own for each n, about the wall's.
Rgb tint(Rgb wall, uint32_t n) {
  const double tone = 0.4 + static_cast<double>(n >> 16 & 0xff) / 200.0;  // 0.4 to 1.675
  auto ch = [tone](uint8_t v, uint32_t extra) {
    return static_cast<uint8_t>(std::clamp(v * tone * 1.5 + extra, 0.0, 255.0));
  };
  return {ch(wall.r, n >> 24 & 0x3f), ch(wall.g, n >> 4 & 0x3f), ch(wall.b, n >> 10 & 0x3f)};
}

// A camera picture of one person in the box (x, y, w, h): a room behind them
// with shelves of things that stay put, and the person, who sways, nods and
// talks (eyes and a mouth that opens and closes), as a face on camera moves.
void paintPerson(Canvas& c, int x, int y, int w, int h, Rgb colour, int64_t at_ms) {
  const Rgb wall = shade(colour, 0.35);
  c.rect(x, y, w, h, wall);
  // Shelves across the upper half, with books and boxes of their own shades.
  const int shelf_h = std::max(4, h / 7);
  for (int s = 0; s < 3; ++s) {
    const int sy = y + h / 20 + s * shelf_h * 5 / 4;
    int sx = x + w / 40;
    for (uint32_t i = 0; sx < x + w - w / 40; ++i) {
      const uint32_t r = hashOf(static_cast<uint32_t>(s) * 977U + i);
      const int bw = std::max(2, w / 90 + static_cast<int>(r % static_cast<uint32_t>(w / 40 + 1)));
      const int bh = shelf_h * (5 + static_cast<int>((r >> 8) % 5)) / 10;
      const Rgb book = tint(wall, r);
      c.rect(sx, sy + shelf_h - bh, bw, bh, book);
      sx += bw + static_cast<int>((r >> 20) % 3);
    }
    c.rect(x, sy + shelf_h, w, std::max(2, shelf_h / 8), shade(wall, 0.6));
  }
  // The person: the head sways every 3.7 s and nods every 2.3 s.
  const double t = static_cast<double>(at_ms) / 1000.0;
  const int r = h / 4;
  const int cx = x + w / 2 + static_cast<int>(w / 24.0 * std::sin(t * 2 * kPi / 3.7));
  const int cy = y + h * 9 / 20 + static_cast<int>(h / 40.0 * std::sin(t * 2 * kPi / 2.3));
  c.rect(cx - r - r / 3, y + h * 3 / 4, 2 * r + 2 * r / 3, h - h * 3 / 4, shade(colour, 0.8));
  const int chin = cy + r * 4 / 5;
  c.rect(cx - r / 5, chin, 2 * r / 5, y + h * 3 / 4 - chin, shade(colour, 0.9));  // neck
  c.disc(cx, cy, r, colour);
  c.disc(cx, cy - r / 2, r * 3 / 4, shade(colour, 0.5));  // hair
  c.disc(cx, cy + r / 8, r * 4 / 5, colour);
  const int eye = std::max(1, r / 9);
  c.disc(cx - r / 3, cy - r / 8, eye, kWhite);
  c.disc(cx + r / 3, cy - r / 8, eye, kWhite);
  c.disc(cx - r / 3, cy - r / 8, std::max(1, eye / 2), {20, 20, 30});
  c.disc(cx + r / 3, cy - r / 8, std::max(1, eye / 2), {20, 20, 30});
  // The mouth opens by a syllable's amount every 160 ms.
  const int open = static_cast<int>(hashOf(static_cast<uint32_t>(at_ms / 160)) % 4) * r / 16;
  c.rect(cx - r / 4, cy + r * 2 / 5, r / 2, std::max(1, r / 16) + open, shade(colour, 0.3));
}

// Grain values from -7 to 7, most of them small: each the sum of two draws
// from 0 to 7, less 7, given three times over, for the three colours of a
// pixel. One table for every canvas, made once.
constexpr size_t kGrainPixels = 1 << 16;
const std::vector<int16_t>& grainTable() {
  static const std::vector<int16_t> table = [] {
    std::vector<int16_t> t(kGrainPixels * 3);
    uint64_t state = 0x9E3779B97F4A7C15ULL;
    for (size_t i = 0; i < t.size(); i += 3) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;  // xorshift64
      t[i] = t[i + 1] = t[i + 2] = static_cast<int16_t>((state & 7) + ((state >> 3) & 7) - 7);
    }
    return t;
  }();
  return table;
}

VLOXSIM_PIXEL_LOOP void addGrain(unsigned char* __restrict p, const int16_t* __restrict d,
                                 size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int v = p[i] + d[i];  // no call, even unoptimised: this runs for every byte
    p[i] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
}

// The grain of a camera's sensor: each pixel a little lighter or darker, anew
// in every frame, the same for the same frame time. A row takes its values
// from a place of the table of its own in each frame.
void grain(Canvas& c, int64_t at_ms) {
  const std::vector<int16_t>& table = grainTable();
  const size_t row_bytes = static_cast<size_t>(c.width()) * 3;
  for (int y = 0; y < c.height(); ++y) {
    unsigned char* p = c.pixels().data() + static_cast<size_t>(y) * row_bytes;
    size_t from =
        hashOf(static_cast<uint32_t>(at_ms) * 2654435761U + static_cast<uint32_t>(y)) * 3ULL;
    for (size_t done = 0; done < row_bytes;) {
      from %= table.size();
      const size_t n = std::min(row_bytes - done, table.size() - from);
      addGrain(p + done, table.data() + from, n);
      done += n, from += n;
    }
  }
}

// Screen content: crisp, no grain. A word of "text" is a run of glyphs of
// their own widths and heights, so that the slide has the detail of text.
void paintText(Canvas& c, int x, int y, int width, int size, uint32_t seed, Rgb ink) {
  const int glyph = std::max(2, size / 2);
  for (uint32_t i = 0; x < width; ++i) {
    const uint32_t r = hashOf(seed * 7919U + i);
    if (r % 7 == 0) {
      x += glyph;  // a space
      continue;
    }
    const int gw = glyph * (2 + static_cast<int>(r >> 8) % 3) / 3;
    const int gh = size * (5 + static_cast<int>(r >> 12) % 6) / 10;
    const int stroke = std::max(1, size / 8);
    c.rect(x, y + size - gh, stroke, gh, ink);
    c.rect(x, y + size - stroke - static_cast<int>(r >> 16) % std::max(1, gh), gw, stroke, ink);
    if ((r >> 20) & 1) c.rect(x + gw - stroke, y + size - gh / 2, stroke, gh / 2, ink);
    x += gw + std::max(1, glyph / 3);
  }
}

}  // namespace

void paintSpeaker(Canvas& c, Rgb colour, int64_t at_ms) {
  const int w = c.width(), h = c.height();
  paintPerson(c, 0, 0, w, h, colour, at_ms);
  c.rect(sweep(at_ms, 4000, w), 0, std::max(2, w / 80), h, kWhite);
  grain(c, at_ms);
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
    // Each tile's person moves on a clock of their own.
    paintPerson(c, x + gap, y + gap, tw - 2 * gap, th - 2 * gap, tiles[i].colour,
                at_ms + static_cast<int64_t>(i) * 1234);
  }
  c.rect(sweep(at_ms, 4000, w), 0, std::max(2, w / 80), h, kWhite);
  grain(c, at_ms);
}

void paintSlide(Canvas& c, Rgb colour, int64_t at_ms) {
  const int w = c.width(), h = c.height();
  const uint32_t slide = static_cast<uint32_t>(at_ms / 5000);
  c.fill({248, 248, 244});
  c.rect(0, 0, w, h / 6, colour);
  paintText(c, w / 12, h / 12 - h / 40, w / 12 + w / 2, h / 20, slide * 31U, kWhite);
  const int line_h = h / 24;
  for (uint32_t i = 0; i < 8; ++i) {
    const int len = w * static_cast<int>(40 + (slide * 7 + i * 13) % 45) / 100;
    paintText(c, w / 12, h / 4 + static_cast<int>(i) * line_h * 2, w / 12 + len, line_h,
              slide * 31U + i + 1, {90, 90, 96});
  }
  c.disc(sweep(at_ms, 6000, w), h / 2 + sweep(at_ms, 3000, h / 3), std::max(3, h / 60),
         {220, 30, 30});
}

}  // namespace vloxsim
