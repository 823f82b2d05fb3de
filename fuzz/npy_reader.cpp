// The .npy member reader over arbitrary bytes: shapes and lengths from the file are refused when
// the data is not there, before anything is allocated for them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/npy.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  Eigen::MatrixXf m;
  std::string err = parseNpy(std::string_view(reinterpret_cast<char const *>(data), size), m);
  // A read matrix holds exactly the floats the bytes had room for.
  if (err.empty() && uint64_t(m.size()) * 4 > size) __builtin_trap();
  return 0;
}
