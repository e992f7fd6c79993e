// Real JPEG and PNG files of a canvas, made with libjpeg and libpng.
#pragma once

#include <vector>

#include "sim_picture.h"

namespace vloxsim {

// Baseline JPEG, 4:2:0. Empty when the encoder fails (out of memory).
std::vector<unsigned char> encodeJpeg(const Canvas& canvas, int quality = 80);

// 8-bit RGB PNG, fast compression. Empty when the encoder fails.
std::vector<unsigned char> encodePng(const Canvas& canvas);

}  // namespace vloxsim
