// JPEG and PNG decoding of arbitrary bytes: no crash, sizes refused before allocating.
#include <cstddef>
#include <cstdint>
#include <string>

#include "render/image_decode.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  BgraImage img;
  std::string err;
  if (size > 0 && data[0] == 0x89) decodePngBGRA(data, size, img, err);
  else decodeJpegBGRA(data, size, img, err);
  return 0;
}
