// Pictures of a simulated stream: the frame format taken from the last video
// or desktop-share record, an RGB canvas, and the three scenes drawn on it.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_script.h"
#include "vloxdk/vloxdk.h"

namespace vloxsim {

// What a frame holds: PNG (codec 6), H264 (7), else a JPEG file.
enum class PictureCodec { Jpeg, Png, H264 };

struct PictureFormat {
  int width = 640;
  int height = 360;
  PictureCodec codec = PictureCodec::Jpeg;
  int fps = 5;
};

PictureFormat videoFormat(bool has, const vlox_video_params& params);
PictureFormat shareFormat(bool has, const vlox_ds_params& params);

// 8-bit RGB pixels, rows top to bottom.
class Canvas {
 public:
  Canvas(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<unsigned char>& pixels() const { return pixels_; }
  std::vector<unsigned char>& pixels() { return pixels_; }

  void fill(Rgb colour) { rect(0, 0, width_, height_, colour); }
  // Clipped to the canvas.
  void rect(int x, int y, int w, int h, Rgb colour);
  void disc(int cx, int cy, int radius, Rgb colour);

 private:
  int width_;
  int height_;
  std::vector<unsigned char> pixels_;
};

// The active speaker full frame: their colour, a disc for the face and a bar
// that sweeps across every four seconds of stream time.
void paintSpeaker(Canvas& canvas, Rgb colour, int64_t at_ms);

struct Tile {
  Rgb colour;
  bool speaking = false;
};
// Everybody present in a grid; the speaker's tile is framed.
void paintGallery(Canvas& canvas, const std::vector<Tile>& tiles, int64_t at_ms);

// A shared slide: a title band in the sharer's colour, lines of "text" that
// change every five seconds, and a moving pointer.
void paintSlide(Canvas& canvas, Rgb colour, int64_t at_ms);

}  // namespace vloxsim
