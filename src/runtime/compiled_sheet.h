#pragma once
// The compiled form of a sheet: value layout, compile contexts and the arena of its own values.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/chunky.h"
#include "runtime/arena.h"

struct Sheet;
struct SheetEmitContext;

// The immutable result of compiling a sheet (the members the value code reads so far).
struct CompiledSheet : AllocTrackingMixin<CompiledSheet> {
  // The source document.
  Sheet *sheet = nullptr;
  // Bytes of values in one CellVals.
  uint32_t valueDataSize = 0;
  // Bytes of a Pad for batch widths 1, 4 and 8.
  std::array<uint32_t, 3> padSize = {0, 0, 0};
  // False once any cell failed or a cycle was reported.
  bool ok = true;
  // Every compile context, the root first.
  std::vector<std::shared_ptr<SheetEmitContext>> contexts;
  // Owner of the values made while compiling.
  Arena arena;
};
