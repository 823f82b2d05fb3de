#pragma once
// JPEG and PNG decoding to BGRA pixels, with every size read from a file checked against the
// bytes it has before anything is allocated.
#include <cstdint>
#include <string>

// Decoded pixels: width x height x 4 bytes, B G R A, top row first.
struct BgraImage {
  uint32_t width = 0, height = 0;
  std::string pixels;
};

// The largest width or height accepted, and the largest number of pixels.
constexpr uint32_t maxImageSide = 16384;
constexpr uint64_t maxImagePixels = uint64_t(1) << 26;

// A JPEG in memory to BGRA; false with the reason in err ("jpeg error ..." for the library's).
bool decodeJpegBGRA(uint8_t const *data, size_t size, BgraImage &out, std::string &err);
// A PNG in memory to BGRA; false with the reason in err.
bool decodePngBGRA(uint8_t const *data, size_t size, BgraImage &out, std::string &err);
// RGB pixels (3 bytes each) to BGRA with alpha 255.
std::string rgbToBgra(uint8_t const *rgb, uint32_t width, uint32_t height);
