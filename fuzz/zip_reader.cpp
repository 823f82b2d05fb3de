// The zip-of-.npy loader over arbitrary archive bytes held in memory, as the resource cache hands
// them over: no crash, no allocation sized by what the archive merely claims.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/npy.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  MatZipLoad z;
  std::string err;
  if (z.loadBuffer("fuzz.zip", data, size, err)) {
    for (auto const &name : z.memberNames()) z.matrix(name, err);
  }
  return 0;
}
