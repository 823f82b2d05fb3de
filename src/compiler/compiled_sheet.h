#pragma once
// The compiled form of a sheet: operation lists, value layout, compile contexts, per-cell results.
#include <array>
#include <cstring>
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
#include "runtime/ref_kernels.h"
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


// The reference appended last, which the store of its value may fuse with (see setValue).
struct LastRefOp {
  // The reference's result and source.
  ValSuite r;
  BoxedRef src;
  // Bytes copied per lane.
  uint32_t bytes = 0;
  // Number of forward records right after the reference was appended.
  uint64_t fwdCount = 0;
  // False when there is no reference to fuse.
  bool valid = false;
};

// A forward kernel that the store of its result may join in one record (and that may take in the
// scalar reference appended just before it). A specialization beside the kernel gives
//   static constexpr uint32_t bytes;               the result's bytes per lane (4: one float)
//   static ValSuite const &result(Kernel const &); the result it writes into the pad
template <typename Kernel>
struct StoreFusion {};

template <typename Kernel>
concept StoreFusable = requires(Kernel const &k) {
  StoreFusion<Kernel>::bytes;
  StoreFusion<Kernel>::result(k);
};

// Two scalar references appended one after the other in one record, which the operation reading them
// may join.
struct LastRefPair {
  std::array<RefKernel<4>, 2> refs;
  // Number of forward records right after the pair was appended.
  uint64_t fwdCount = 0;
  // False when there is no pair to join.
  bool valid = false;
};

struct CompiledSheet;

// The store-fusable operation appended last, which the store of its result may join (see setValue).
struct LastFusableOp {
  // The operation's result and its bytes per lane.
  ValSuite r;
  uint32_t bytes = 0;
  // Number of forward records right after the operation was appended.
  uint64_t fwdCount = 0;
  // Appends the kernel held in `kernel` followed by the store into dst, as one record.
  void (*appendWithStore)(CompiledSheet &cs, LastFusableOp const &op, BoxedRef dst, uint32_t cell) = nullptr;
  // A copy of the appended kernel.
  alignas(8) std::array<unsigned char, 256> kernel{};
  // False when there is no operation to join.
  bool valid = false;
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
  // Processor clock ticks spent constructing this object.
  uint64_t compileTicks = 0;
  // The mode asked for.
  EmitMode mode = EmitMode::headless;
  // Per cell, the API handle of an API cell at time 0.
  std::vector<ApiHandleBytes> apiHandleByCell;
  // The stack of cells being compiled.
  std::vector<uint32_t> inProgress;
  // Per cell, the sub-expression values recorded while emitting.
  std::vector<std::vector<DebugTestPoint>> debugsByCell;
  // The reference appended last, while compiling.
  LastRefOp lastRef;
  // The pair of scalar references appended last, while compiling.
  LastRefPair lastRefPair;
  // The store-fusable operation appended last, while compiling.
  LastFusableOp lastOp;
  // The records each cell being emitted appended itself, between the cells it compiled on the way.
  struct OwnCode {
    // Where the cell's current run of records began.
    SheetOpLists::Marks open{};
    // Its finished runs.
    std::vector<std::pair<SheetOpLists::Marks, SheetOpLists::Marks>> spans;
    // The runs of the cells compiled in contexts made during its emission.
    std::vector<std::pair<SheetOpLists::Marks, SheetOpLists::Marks>> bindingSpans;
    // Its debug values before the emission.
    size_t debugsBefore = 0;
    // The number of contexts when it began, and the position of its own context.
    size_t contextsBefore = 0;
    size_t contextIndex = 0;
  };
  // One entry per cell emission in progress, innermost last.
  std::vector<OwnCode> ownCode;
  // True once dt and tick_count are known: code may be emitted.
  bool codePass = false;
  // A cell whose type pass failed before codePass: emitted for its message then, in its context and
  // with the cells that were in progress when it failed.
  struct TypeFailed {
    uint32_t cell = 0;
    SheetEmitContext *ctx = nullptr;
    std::vector<uint32_t> inProgress;
  };
  std::vector<TypeFailed> typeFailed;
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

  // An empty compiled sheet with no per-cell tables, for hand-built layouts.
  CompiledSheet();
  // Compiles `sheet` in `mode`; errors in formulas end up in errorByCell.
  CompiledSheet(SheetDoc *sheet, EmitMode mode);
  ~CompiledSheet();
  CompiledSheet(CompiledSheet const &) = delete;
  CompiledSheet &operator=(CompiledSheet const &) = delete;

  // Appends a forward kernel to the lists of widths 1, 4 and 8.
  template <typename Kernel>
  void evalop(Kernel const &k)
  {
    if constexpr (StoreFusable<Kernel>) appendFusable(k);
    else lists.evalop(k);
  }
  // Appends a placement kernel to the placement lists of widths 1, 4 and 8; pads run them again.
  template <typename Kernel>
  void initop(Kernel const &k)
  {
    lists.initop(k);
    renewPadStamp();
  }
  // Appends a gradient kernel to the gradient lists of widths 1, 4 and 8.
  template <typename Kernel>
  void gradop(Kernel const &k)
  {
    lists.gradop(k);
  }

  // Appends a store-fusable kernel, in one record with the scalar reference appended just before it
  // when there is one, and notes it for the store of its result.
  template <typename Kernel>
  void appendFusable(Kernel const &k)
  {
    constexpr uint32_t bytes = StoreFusion<Kernel>::bytes;
    ValSuite const &r = StoreFusion<Kernel>::result(k);
    LastRefPair const lp = lastRefPair;
    lastRefPair.valid = false;
    if (lp.valid && lp.fwdCount == lists.fwd1.count && lists.popLastFwd()) {
      noteFusable<bytes>(RefThenKernel<Kernel, 2>{lp.refs, k}, r);
      return;
    }
    RefKernel<4> ref;
    if (takeScalarRef(ref)) {
      noteFusable<bytes>(RefThenKernel<Kernel>{{ref}, k}, r);
      return;
    }
    noteFusable<bytes>(k, r);
  }
  // Takes back the scalar reference appended last, when nothing was appended after it.
  bool takeScalarRef(RefKernel<4> &ref)
  {
    LastRefOp const lr = lastRef;
    if (!lr.valid || lr.fwdCount != lists.fwd1.count || lr.bytes != 4 || !lr.r.type.isF() || !lr.r.isPad() ||
        !lists.popLastFwd())
      return false;
    lastRef.valid = false;
    ref = RefKernel<4>{lr.r, lr.src, 4, batchStride(lr.r.type)};
    return true;
  }
  // Appends a scalar reference, in one record with the scalar reference appended just before it when
  // there is one.
  void appendScalarRef(RefKernel<4> const &k)
  {
    RefKernel<4> prev;
    if (takeScalarRef(prev)) {
      lastRefPair = LastRefPair{{prev, k}, 0, true};
      lists.evalop(RefPairKernel{lastRefPair.refs});
      lastRefPair.fwdCount = lists.fwd1.count;
      return;
    }
    lists.evalop(k);
    lastRef = LastRefOp{k.r, k.src, 4, lists.fwd1.count, true};
  }
  // Appends the kernel and keeps a copy of it in lastOp.
  template <uint32_t Bytes, typename Kernel>
  void noteFusable(Kernel const &k, ValSuite const &r)
  {
    static_assert(sizeof(Kernel) <= sizeof(LastFusableOp::kernel) && alignof(Kernel) <= 8);
    lists.evalop(k);
    lastOp.r = r;
    lastOp.bytes = Bytes;
    lastOp.fwdCount = lists.fwd1.count;
    lastOp.appendWithStore = &appendKernelWithStore<Kernel, Bytes>;
    std::memcpy(lastOp.kernel.data(), static_cast<void const *>(&k), sizeof(Kernel));
    lastOp.valid = true;
  }
  // The store of a fusable kernel's result: one record of the kernel, then the store.
  template <typename Kernel, uint32_t Bytes>
  static void appendKernelWithStore(CompiledSheet &cs, LastFusableOp const &op, BoxedRef dst, uint32_t cell)
  {
    Kernel k;
    std::memcpy(static_cast<void *>(&k), op.kernel.data(), sizeof(Kernel));
    cs.lists.evalop(OpStoreKernel<Kernel, Bytes>{k, StoreKernel<Bytes>{op.r, dst, cell, Bytes}});
  }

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
  // Sets the cell's error when it has none yet; records the node's span when a node is given.
  void setError(uint32_t cell, std::string const &msg, AstNode const *node = nullptr);
  // Reserves one value in the cell-value layout and returns its offset.
  uint32_t allocValue(TypeTag t);
  // A fresh value slot for the cell.
  BoxedRef mkValue(uint32_t cell, TypeTag t);

  // A new compile context under parent (null for the root), appended to contexts.
  SheetEmitContext *mkContext(SheetEmitContext *parent);
  // Marks the injected cells of ctx and every cell that depends on them as owned by ctx.
  void addDeps(SheetEmitContext *ctx);
  // Types or compiles the cell as needed; the invalid reference on failure.
  BoxedRef doCell(uint32_t cell, SheetEmitContext *ctx, bool typeOnly);
  // One type pass of a cell.
  BoxedRef typeCell(uint32_t cell, SheetEmitContext *ctx);
  // One code pass of a cell.
  BoxedRef emitCell(uint32_t cell, SheetEmitContext *ctx);
  // Starts and ends one cell's emission; a failed cell's own records are taken out of the lists.
  void beginCellCode(uint32_t cell, SheetEmitContext *ctx);
  void endCellCode(uint32_t cell, bool failed);
  // Records a cycle or recursion failure for the cells in progress.
  void reportCycle(std::string const &msg);
  // Fills robotHost from the APIs' options.
  void setVisibleFeatures();

  // The float of a constant F value.
  std::optional<float> getConstantF(ValSuite const &v) const;
  // A constant F that is a whole number, as an int (saturated at the int32 limits).
  std::optional<int32_t> getConstantInt(ValSuite const &v) const;
  // The view of a constant string value.
  std::optional<std::string_view> getConstantString(ValSuite const &v) const;
  // A copy (in the arena) of a constant real column vector.
  std::optional<FloatRange> getConstantRange(ValSuite const &v) const;
  // The address of a constant value's bytes in the constant area.
  uint8_t const *constPtr(ValSuite const &v) const { return constData.data() + v.ofs[0]; }
  // The same, writable (while compiling).
  uint8_t *constPtr(ValSuite const &v) { return constData.data() + v.ofs[0]; }

private:
  // The compile steps: type pass, dt and tick_count, code pass, time-0 values, APIs, vis. map, forks.
  void doSheet();
};

// Binds the API cells of a freshly compiled sheet from their time-0 values; the API layer defines it.
void bindSheetApis(CompiledSheet &cs, CellVals *t0);
// The "daemon_robot_host" option of the first API that sets one; the API layer defines it.
std::optional<std::string> apiRobotHost(CompiledSheet const &cs);
