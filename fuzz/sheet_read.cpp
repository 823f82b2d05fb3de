// Sheet page texts of both formats from arbitrary bytes: read, then write back what was read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "doc/sheet_file.h"
#include "sheet/sheet.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  if (size < 1) return 0;
  std::string body(reinterpret_cast<char const *>(data) + 1, size - 1);
  std::string text = (data[0] & 1 ? "# Plenvik2\n" : "# Plenvik 1\n") + body;
  Sheet sh;
  unsigned page = sh.mkPage("fuzz.pk", Eigen::Vector2f(0, 0), 0xFFFFFFFFu);
  if (undumpPage(sh, text, page)) {
    std::string out;
    dumpPage(sh, out, page);
  }
  return 0;
}
