// Both libraries report errors by calling back; the handlers here jump back
// to the encoding function instead of ending the process. The functions that
// call setjmp keep no object with a destructor, since a jump would skip it.
#include "sim_encode.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vloxsim {

namespace {

// mgr must stay the first member: libjpeg hands back only a pointer to it, which jpegFailed casts
// to the whole struct.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void jpegFailed(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}
// Replaces libjpeg's default, which prints messages to standard error.
void jpegQuiet(j_common_ptr) {}

// On success *out holds the file, allocated by libjpeg; the caller frees it in
// any case.
bool compressJpeg(const Canvas& canvas, int quality, unsigned char** out, unsigned long* size) {
  jpeg_compress_struct info{};
  JpegErrors errors;
  info.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpegFailed;
  errors.mgr.output_message = jpegQuiet;
  // Must be set before the first libjpeg call that can fail, or jpegFailed would jump to an unset
  // buffer.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, size);
  info.image_width = static_cast<JDIMENSION>(canvas.width());
  info.image_height = static_cast<JDIMENSION>(canvas.height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Needs in_color_space set already, and must precede jpeg_set_quality, whose tables it would
  // otherwise overwrite.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t stride = static_cast<size_t>(canvas.width()) * 3;
  unsigned char* pixels = const_cast<unsigned char*>(canvas.pixels().data());
  // jpeg_write_scanlines advances next_scanline itself. At a width of 640 the stride is 1920
  // bytes, so row 2 starts at byte 3840.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = pixels + info.next_scanline * stride;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// libpng requires that an error handler does not return; this one jumps to the setjmp in
// compressPng.
void pngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngQuiet(png_structp, png_const_charp) {}

// An exception must not travel through libpng's C code, so it is caught here and turned into a
// libpng error. png_error jumps, so it is called only after the catch block has ended and the
// exception is cleaned up.
void pngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    out->insert(out->end(), data, data + length);
  } catch (...) {
    grown = false;
  }
  if (!grown) png_error(png, "out of memory");
}

// Empty but not null: given null, libpng would use its default flush, which takes the io pointer
// for a FILE.
void pngFlush(png_structp) {}

bool compressPng(const Canvas& canvas, std::vector<unsigned char>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFailed, pngQuiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // png and info are not changed after this point, so they still hold their values when a jump
  // returns here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, pngWrite, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(canvas.width()),
               static_cast<png_uint_32>(canvas.height()), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 1);  // speed matters more than size
  // Fixing one filter spares libpng from trying several on every row.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(canvas.width()) * 3;
  const unsigned char* pixels = canvas.pixels().data();
  for (int y = 0; y < canvas.height(); ++y)
    png_write_row(png, const_cast<png_bytep>(pixels + static_cast<size_t>(y) * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<unsigned char> encodeJpeg(const Canvas& canvas, int quality) {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = compressJpeg(canvas, quality, &buffer, &size);
  // Takes ownership before the copy, which may throw. libjpeg allocates the buffer with malloc, so
  // free is its match.
  std::unique_ptr<unsigned char, void (*)(void*)> owned(buffer, std::free);
  std::vector<unsigned char> file;
  if (ok && buffer != nullptr) file.assign(buffer, buffer + size);
  return file;
}

std::vector<unsigned char> encodePng(const Canvas& canvas) {
  std::vector<unsigned char> file;
  // A first guess that saves regrowth: 1280 x 720 reserves 57600 bytes, and pngWrite grows the
  // vector beyond that if needed.
  file.reserve(static_cast<size_t>(canvas.width()) * canvas.height() / 16);
  // A failure midway leaves part of a file behind, so it is dropped and the caller sees an empty
  // result.
  if (!compressPng(canvas, &file)) file.clear();
  return file;
}

}  // namespace vloxsim
