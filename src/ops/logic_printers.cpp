// Cell-value printers of check values, symbol sets and behaviours.
#include <cstring>
#include <ostream>

#include "runtime/logic_values.h"
#include "runtime/value_print.h"

namespace {

// The cell's bytes hold a pointer to the check, not the check itself, so the copy takes the
// pointer's size; memcpy also spares p any alignment requirement.
void printCheck(std::ostream &os, SheetNames const *, TypeTag, void const *p)
{
  Check const *c;
  memcpy(static_cast<void *>(&c), p, sizeof(c));
  os << c;
}

void printSymbolSet(std::ostream &os, SheetNames const *sheet, TypeTag, void const *p)
{
  SymbolSet s;
  memcpy(static_cast<void *>(&s), p, sizeof(s));
  os << withSheet(s, sheet);
}

void printBeh(std::ostream &os, SheetNames const *sheet, TypeTag, void const *p)
{
  Beh b;
  memcpy(static_cast<void *>(&b), p, sizeof(b));
  os << withSheet(b, sheet);
}

// The constructor of the one constant object below registers the printers during static
// initialisation, with no call from elsewhere.
struct Register {
  Register()
  {
    setKindPrinter(TK_Check, printCheck);
    setKindPrinter(TK_SymbolSet, printSymbolSet);
    setKindPrinter(TK_Beh, printBeh);
  }
} const registerPrinters;

} // namespace
