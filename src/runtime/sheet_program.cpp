/*
 * Hands each program a stamp from a process-wide atomic counter, and turns the float step count
 * into a whole number.
 */
#include "runtime/sheet_program.h"

#include <atomic>
#include <limits>

#include "runtime/emit_context.h"

namespace {
std::atomic<uint32_t> lastPadStamp{0};
}

SheetProgram::SheetProgram() { renewPadStamp(); }

void SheetProgram::renewPadStamp()
{
  // 30 bits, as the mark keeps two for the width.
  uint32_t s = lastPadStamp.fetch_add(1, std::memory_order_relaxed) + 1;
  padStamp = s & 0x3fffffffu;
}

SheetProgram::~SheetProgram() = default;

int64_t SheetProgram::tickCountSteps() const
{
  // Written as a negated comparison so that NaN gives 0 too.
  if (!(tickCount > 0.0f)) return 0;
  if (tickCount >= 9.2233720368547758e18f) return std::numeric_limits<int64_t>::max();
  return int64_t(tickCount);
}
