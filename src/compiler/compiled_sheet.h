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

// Time-0 values by parameter hash: the compile's own, for the sheet's parameters then, and those asked
// for since (getT0Vals), each computed once. The one part of a compiled sheet that changes after its
// compile, apart from what a run reads and behind its own lock.
struct T0ValsCache {
  // Guards byHash and arena.
  std::mutex mutex;
  // The values by the parameters' overall hash.
  std::unordered_map<uint64_t, CellVals *> byHash;
  // Owner of the values asked for after the compile, and of what their run made.
  Arena arena;
};

// The result of compiling a sheet (compileSheet, compiler/compile_state.h): what a run reads
// (SheetProgram) and what the compiler found for the window, traces, the robot link and exports; shared
// as const once made and not changed afterwards but for the cache of time-0 values. Per-cell tables
// have one entry per cell index of the sheet at compile time.
struct CompiledSheet : SheetProgram, AllocTrackingMixin<CompiledSheet> {
  // Cells that could not be ordered, one entry per report.
  std::vector<LinearizeError> cycles;
  // Copied from the sheet: record a DebugTestPoint per emitted sub-expression.
  bool debugVals = false;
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
  // Owner of zeroVals, the compile's time-0 values and the values made while compiling.
  Arena arena;
  // Time-0 values by parameter hash (getT0Vals); released before `arena`, which its values may point into.
  mutable T0ValsCache t0Cache;
  // Serial number from a process-wide counter.
  uint64_t epoch = 0;
  // Host of the robot daemon for live runs.
  std::optional<std::string> robotHost;
  // Resolved names of the data and model files the formulas read; sorted, no repeats.
  std::vector<std::string> dataFiles;

  // An empty compiled sheet with no per-cell tables, which compileSheet fills (tests lay some out by
  // hand).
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
  CellVals *getT0Vals(ParamSuite *params = nullptr) const;
  // Runs the width-1 forward list once at time 0 for a parameter set, into values made in `into`.
  CellVals *runTimeZero(ParamSuite *params, Arena &into) const;
  // The float of a constant F value.
  std::optional<float> getConstantF(ValSuite const &v) const;
  // A constant F that is a whole number, as an int (saturated at the int32 limits).
  std::optional<int32_t> getConstantInt(ValSuite const &v) const;
  // The view of a constant string value.
  std::optional<std::string_view> getConstantString(ValSuite const &v) const;
  // The address of a constant value's bytes in the constant area.
  uint8_t const *constPtr(ValSuite const &v) const { return constData.data() + v.ofs[0]; }
};
