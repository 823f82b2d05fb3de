// Tokenize, parse and print arbitrary formula text: no crash, hang or out-of-bounds read.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "formula/ast.h"
#include "formula/with_sheet.h"
#include "sheet/sheet.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
  Sheet sh;
  for (char const *name : {"a", "b", "leg.knee.angle", "leg.hip.angle", "dt"}) sh.mkCell(name);
  unsigned cell = sh.mkCell("x");
  sh.setFormula(cell, std::string(reinterpret_cast<char const *>(data), size));
  sh.parseAll();
  if (AstNode *root = sh.cellAst[cell]) {
    std::ostringstream plain, named;
    plain << root;
    named << WithSheet<AstNode *>{root, &sh};
  }
  return 0;
}
