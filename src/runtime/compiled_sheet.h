#pragma once
// The compiled form of a sheet: value layout, compile contexts, per-cell results and debug points.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/chunky.h"
#include "formula/ast.h"
#include "runtime/arena.h"
#include "runtime/type_tag.h"
#include "sheet/sheet_compile.h"

struct Sheet;
struct SheetEmitContext;

// One failure to order cells for evaluation: the message and the cells it concerns.
struct LinearizeError {
  std::string message;
  std::vector<uint32_t> cells;
};

// The immutable result of compiling a sheet. Per-cell tables have one entry per cell index of the
// sheet at construction.
struct CompiledSheet : AllocTrackingMixin<CompiledSheet> {
  // The source document.
  Sheet *sheet = nullptr;
  // Cells that could not be ordered, one entry per report.
  std::vector<LinearizeError> cycles;
  // Bytes of values in one CellVals.
  uint32_t valueDataSize = 0;
  // Bytes of a Pad for batch widths 1, 4 and 8.
  std::array<uint32_t, 3> padSize = {0, 0, 0};
  // False once any cell failed or a cycle was reported.
  bool ok = true;
  // Copied from the sheet: record a DebugTestPoint per emitted sub-expression.
  bool debugVals = false;
  // Processor clock ticks spent constructing this object.
  uint64_t compileTicks = 0;
  // The mode asked for.
  EmitMode mode = EmitMode::headless;
  // Per cell, the ApiDirection of the API slot bound to it (0 none, 1 sensor, 3 monitor, ...).
  std::vector<uint32_t> apiDirByCell;
  // Per cell, the sub-expression values recorded while emitting.
  std::vector<std::vector<DebugTestPoint>> debugsByCell;
  // Every compile context, the root first.
  std::vector<std::shared_ptr<SheetEmitContext>> contexts;
  // Per cell, the emission error text; empty when the cell compiled.
  std::vector<std::string> errorByCell;
  // Per cell, where in the formula the emission error lies.
  std::vector<FormulaSubstr> errorPosByCell;
  // Per cell, the type of the cell's value.
  std::vector<TypeTag> cellType;
  // Per cell: the formula holds a param or paramref node.
  std::vector<bool> hasParams;
  // Per cell: the formula is a single parameter literal.
  std::vector<bool> isPureParam;
  // Per cell: the value does not change over time.
  std::vector<bool> isTimeInvariant;
  // Owner of the values made while compiling.
  Arena arena;

  // An empty compiled sheet with no per-cell tables, for hand-built layouts.
  CompiledSheet();
  // The compiled form of `sheet` in `mode`: per-cell tables sized to the sheet's cells.
  CompiledSheet(Sheet *sheet, EmitMode mode);
  ~CompiledSheet();
  CompiledSheet(CompiledSheet const &) = delete;
  CompiledSheet &operator=(CompiledSheet const &) = delete;
};
