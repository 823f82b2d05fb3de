#pragma once
// The compiled form of a sheet: operation lists, value layout, compile contexts, per-cell results.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/chunky.h"
#include "compiler/sheet_compile.h"
#include "formula/ast.h"
#include "runtime/arena.h"
#include "runtime/boxed.h"
#include "runtime/exec_list.h"
#include "runtime/sheet_program.h"
#include "runtime/val_suite.h"
#include "values/type_tag.h"
#include "values/value_layouts.h"

struct SheetDoc;
struct SheetEmitContext;
struct SheetApi;
struct AssocValue;
struct CellVals;
struct ParamSuite;

// One failure to order cells for evaluation: the message and the cells it concerns.
struct LinearizeError {
  // What went wrong.
  std::string message;
  // The cells in progress when it was found.
  std::vector<uint32_t> cells;
};

// The bytes of a cell's API handle at time 0 (the handle type belongs to the API layer).
struct ApiHandleBytes {
  // The handle's bytes.
  alignas(8) uint8_t bytes[24] = {};
};

// The bytes of a drawing handle (the handle type belongs to the drawing layer).
struct DrawOpHandleBytes {
  // The handle's bytes.
  alignas(8) uint8_t bytes[16] = {};
};

// A view of floats made in the compiled sheet's arena.
struct FloatRange {
  // The first float.
  float const *data = nullptr;
  // Number of floats.
  uint32_t size = 0;
};


// The immutable result of compiling a sheet: what a run reads (SheetProgram) and what the compiler
// found. Per-cell tables have one entry per cell index of the sheet at construction.
struct CompiledSheet : SheetProgram, AllocTrackingMixin<CompiledSheet> {
  // An option list; compilation leaves it empty.
  std::shared_ptr<AssocValue> options;
  // Cells that could not be ordered, one entry per report.
  std::vector<LinearizeError> cycles;
  // Bytes of the constant area.
  uint32_t constSize = 0;
  // Copied from the sheet: record a DebugTestPoint per emitted sub-expression.
  bool debugVals = false;
  // Products with a real-matrix parameter on the left may take their parameter form.
  bool paramProducts = true;
  // Processor clock ticks spent compiling it.
  uint64_t compileTicks = 0;
  // The mode asked for.
  EmitMode mode = EmitMode::headless;
  // Per cell, the API handle of an API cell at time 0.
  std::vector<ApiHandleBytes> apiHandleByCell;
  // Per cell, the sub-expression values recorded while emitting.
  std::vector<std::vector<DebugTestPoint>> debugsByCell;
  // Per cell, the value when the cell emitter found it constant; otherwise all zero.
  std::vector<ValSuite> constByCell;
  // The sheet's live forks in display order.
  std::vector<uint32_t> forkOrder;
  // Per cell, the emission error text; empty when the cell compiled.
  std::vector<std::string> errorByCell;
  // Per cell, where in the formula the emission error lies.
  std::vector<FormulaSubstr> errorPosByCell;
  // Values at time 0 per parameter hash.
  std::unordered_map<uint64_t, CellVals *> t0ValsByHash;
  // Guards t0ValsByHash and the arena when time-0 values are asked for after construction.
  std::mutex t0Mutex;
  // The "vis." drawings by the type they draw.
  std::unordered_map<TypeTag, DrawOpHandleBytes> visByType;
  // Per cell, the type of the cell's value.
  std::vector<TypeTag> cellType;
  // Per cell: the formula holds a param or paramref node.
  std::vector<bool> hasParams;
  // Per cell: the formula is a single parameter literal.
  std::vector<bool> isPureParam;
  // Per cell: the value does not change over time.
  std::vector<bool> isTimeInvariant;
  // Per cell: set by the judge API for the cells it scores.
  std::vector<bool> judgedCells;
  // Owner of zeroVals, the time-0 values and the values made while compiling.
  mutable Arena arena;
  // Serial number from a process-wide counter.
  uint64_t epoch = 0;
  // Host of the robot daemon for live runs.
  std::optional<std::string> robotHost;
  // Resolved names of the data and model files the formulas read; sorted, no repeats.
  std::vector<std::string> dataFiles;

  // An empty compiled sheet with no per-cell tables, which compileSheet fills (tests lay some out by hand).
  CompiledSheet();
  ~CompiledSheet();
  CompiledSheet(CompiledSheet const &) = delete;
  CompiledSheet &operator=(CompiledSheet const &) = delete;

  // The root context's reference for the cell, or the invalid reference.
  BoxedRef getValue(uint32_t cell) const;
  // The context's reference for the cell, or the invalid reference.
  BoxedRef getValue(uint32_t cell, SheetEmitContext const *ctx) const;
  // True when the cell failed to compile (it has an error): it has no value of its own in a trace.
  bool cellFailed(uint32_t cell) const { return cell < errorByCell.size() && !errorByCell[cell].empty(); }
  // The cell's reference in every context that holds one, root first; empty when the cell was renamed.
  std::vector<BoxedRef> getCellRefs(uint32_t cell) const;
  // The values at time 0 for a parameter set (null: the sheet's own), cached by its hash; safe to call
  // from several threads.
  CellVals *getT0Vals(ParamSuite *params = nullptr);
  // The float of a constant F value.
  std::optional<float> getConstantF(ValSuite const &v) const;
  // A constant F that is a whole number, as an int (saturated at the int32 limits).
  std::optional<int32_t> getConstantInt(ValSuite const &v) const;
  // The view of a constant string value.
  std::optional<std::string_view> getConstantString(ValSuite const &v) const;
  // The address of a constant value's bytes in the constant area.
  uint8_t const *constPtr(ValSuite const &v) const { return constData.data() + v.ofs[0]; }
};

// Compiles `sheet` in `mode` into a new compiled sheet (compiler/compile_state.h holds the working
// state); errors in formulas end up in its errorByCell.
std::shared_ptr<CompiledSheet> compileSheet(SheetDoc *sheet, EmitMode mode);
