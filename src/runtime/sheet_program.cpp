#include "runtime/sheet_program.h"

#include <limits>

#include "runtime/emit_context.h"

SheetProgram::SheetProgram() = default;

SheetProgram::~SheetProgram() = default;

int64_t SheetProgram::tickCountSteps() const
{
  if (!(tickCount > 0.0f)) return 0;
  if (tickCount >= 9.2233720368547758e18f) return std::numeric_limits<int64_t>::max();
  return int64_t(tickCount);
}
