#pragma once
// A compiled sheet that a compile made, writable for a test that lays out what a compile or a device
// would have left (stand-in errors and spans, sizes, API directions and devices). A compile makes its
// sheet writable and hands it out as const, so the write is defined; no program writes one afterwards.
#include <memory>

#include "compiler/compiled_sheet.h"

inline CompiledSheet &writable(std::shared_ptr<CompiledSheet const> const &cs)
{
  return const_cast<CompiledSheet &>(*cs);
}
