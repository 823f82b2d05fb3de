// Parameter files of arbitrary text for the optimiser, and the evaluation program's replies: a file
// is accepted with its settings checked or refused with one ParamError; a reply gives one value
// list of the asked size per point. No crash, no other exception.
// Input: a byte whose low bit picks the reader (0: parameter file, 1: reply), then the text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "optimiser/blackbox.h"
#include "optimiser/params.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1) return 0;
  std::string text(reinterpret_cast<char const *>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    try {
      OptParams p = parseParams(text, "fuzz.params");
      if (p.dimension < 1 || p.dimension > MAX_DIMENSION) __builtin_trap();
      if (p.x0.size() != size_t(p.dimension)) __builtin_trap();
      (void)p.objIndex();
    } catch (ParamError const &) {
    }
    return 0;
  }
  size_t count = size_t(data[0] >> 4) + 1, outputs = size_t(data[0] >> 1 & 7) + 1;
  auto rows = Blackbox::parseReply(text, count, outputs);
  if (rows.size() != count) __builtin_trap();
  for (auto const &r : rows)
    if (r.size() != outputs) __builtin_trap();
  return 0;
}
