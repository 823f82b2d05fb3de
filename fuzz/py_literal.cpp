// The Python-literal reader of .npy headers over arbitrary text: no crash, no unbounded recursion,
// and what it reads prints.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "base/npy.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  std::string_view text(reinterpret_cast<char const *>(data), size);
  bool badNumber = false;
  if (auto v = parsePyQuiet(text, badNumber)) {
    std::ostringstream os;
    os << *v;
    if (auto const *d = std::get_if<pyval::dict_t>(&v->v)) {
      for (auto const &[key, val] : *d) (void)v->get_dict_item(key);
    }
  }
  return 0;
}
