/*
 * Decodes JPEG and PNG bytes into BGRA pixels, refusing dimensions beyond the limits before the
 * pixel buffer is allocated. The JPEG path gets libjpeg's fatal errors through jpegErrorExit,
 * which jumps back into decodeJpegBGRA; the PNG path uses libpng's simplified API, which reports
 * by return value. Both read the header, run sizeOk, decode into a local string and hand the
 * pixels to out at the end.
 */
#include "render/image_decode.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace {

struct JpegErr {
  // Must stay the first member: cinfo->err points at it, and jpegErrorExit casts that pointer back
  // to the whole JpegErr.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char msg[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo)
{
  // libjpeg requires this handler not to return. The message is formatted before the jump, into a
  // buffer in the decoder's own frame, so it is still there after longjmp.
  auto *e = reinterpret_cast<JpegErr *>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->msg);
  longjmp(e->jump, 1);
}

// Drops warnings and trace messages, so a damaged but decodable JPEG goes through without a word.
void jpegQuiet(j_common_ptr, int) {}

// A deflate stream expands at most about 1032 times; rows add one filter byte each.
bool pngSizeFits(uint64_t w, uint64_t h, size_t fileBytes)
{
  // Cannot overflow once sizeOk has passed. A 100x100 image gives 100 * 401 = 40100 raw bytes, and
  // 40100 / 1100 is 36, so a file of at least 36 bytes is accepted.
  uint64_t raw = h * (1 + w * 4);
  return raw / 1100 <= fileBytes;
}

bool sizeOk(uint64_t w, uint64_t h, std::string &err, char const *what)
{
  // Both limits are inclusive: 16384x4096 is exactly 2^26 pixels and passes, 16384x4097 is
  // refused.
  if (w == 0 || h == 0 || w > maxImageSide || h > maxImageSide || w * h > maxImagePixels) {
    err = std::string(what) + ": refusing image size " + std::to_string(w) + "x" + std::to_string(h);
    return false;
  }
  return true;
}

} // namespace

std::string rgbToBgra(uint8_t const *rgb, uint32_t w, uint32_t h)
{
  std::string out(size_t(w) * h * 4, '\0');
  // rgb must hold w * h * 3 bytes; the pixel 10 20 30 becomes 30 20 10 255.
  for (size_t i = 0; i < size_t(w) * h; i++) {
    out[4 * i + 0] = char(rgb[3 * i + 2]);
    out[4 * i + 1] = char(rgb[3 * i + 1]);
    out[4 * i + 2] = char(rgb[3 * i + 0]);
    out[4 * i + 3] = char(255);
  }
  return out;
}

bool decodeJpegBGRA(uint8_t const *data, size_t size, BgraImage &out, std::string &err)
{
  jpeg_decompress_struct cinfo;
  JpegErr jerr;
  memset(&cinfo, 0, sizeof cinfo);
  // The handlers are installed before jpeg_create_decompress because creation can already raise an
  // error.
  cinfo.err = jpeg_std_error(&jerr.mgr);
  jerr.mgr.error_exit = jpegErrorExit;
  jerr.mgr.emit_message = jpegQuiet;
  // Everything the decoder allocates after setjmp lives here so that a longjmp frees it.
  std::string pixels;
  // setjmp gives 0 on the first pass; a later libjpeg error arrives here a second time with 1.
  if (setjmp(jerr.jump)) {
    err = std::string("jpeg error ") + jerr.msg;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // The decoder's own working memory is bounded too.
  cinfo.mem->max_memory_to_use = 256L << 20;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (!sizeOk(cinfo.image_width, cinfo.image_height, err, "jpeg")) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Has to sit between jpeg_read_header, which sets the default output format, and
  // jpeg_start_decompress, which acts on it. The format is a libjpeg-turbo extension and fills
  // alpha with 255.
  cinfo.out_color_space = JCS_EXT_BGRA;
  cinfo.dct_method = JDCT_IFAST;
  jpeg_start_decompress(&cinfo);
  int comps = cinfo.output_components;
  if (comps != 3 && comps != 4) {
    err = "jpeg: wrong color space, failing  cinfo.output_components=" + std::to_string(comps);
    jpeg_abort_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  size_t stride = size_t(cinfo.output_width) * size_t(comps);
  pixels.assign(stride * cinfo.output_height, '\0');
  // A call may deliver fewer rows than asked for, so the row pointers are rebuilt from
  // output_scanline, which the library advances. With 96 of 100 rows done, n is 4.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[16];
    JDIMENSION n = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
    for (JDIMENSION i = 0; i < n; i++) rows[i] = reinterpret_cast<JSAMPROW>(pixels.data() + stride * (cinfo.output_scanline + i));
    jpeg_read_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  bool bgra = cinfo.out_color_space == JCS_EXT_BGRA && comps == 4;
  bool rgb = cinfo.out_color_space == JCS_RGB && comps == 3;
  jpeg_destroy_decompress(&cinfo);
  if (bgra) {
    out.pixels = std::move(pixels);
    return true;
  }
  if (rgb) {
    out.pixels = rgbToBgra(reinterpret_cast<uint8_t const *>(pixels.data()), out.width, out.height);
    return true;
  }
  err = "jpeg: unexpected output colour space";
  return false;
}

bool decodePngBGRA(uint8_t const *data, size_t size, BgraImage &out, std::string &err)
{
  png_image img;
  memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, size)) {
    err = std::string("begin-read failed: ") + img.message;
    return false;
  }
  if (!sizeOk(img.width, img.height, err, "png") || !pngSizeFits(img.width, img.height, size)) {
    // sizeOk fills err when it refuses, so an empty err means pngSizeFits did; this relies on the
    // caller passing err in empty.
    if (err.empty()) err = "png: image size " + std::to_string(img.width) + "x" + std::to_string(img.height) + " too large for its " +
      std::to_string(size) + " bytes";
    png_image_free(&img);
    return false;
  }
  // Set after the header is read, which stores the file's own format here, and before
  // PNG_IMAGE_SIZE, which computes the buffer from it.
  img.format = PNG_FORMAT_BGRA;
  std::string pixels(PNG_IMAGE_SIZE(img), '\0');
  if (!png_image_finish_read(&img, nullptr, pixels.data(), int(img.width * 4), nullptr) || (img.warning_or_error & 2)) {
    err = std::string("read failed: ") + img.message;
    png_image_free(&img);
    return false;
  }
  out.width = img.width;
  out.height = img.height;
  out.pixels = std::move(pixels);
  png_image_free(&img);
  return true;
}
