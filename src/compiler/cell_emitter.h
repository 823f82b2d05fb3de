#pragma once
// The code pass of one cell in one compile context: emission of its formula, the check against the
// type pass, the cell's store, and the services node emitters use (allocation, errors, names).
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formula/ast.h"
#include "runtime/boxed.h"
#include "runtime/val_suite.h"

struct CompileState;
struct DebugTestPoint;
struct SheetDoc;
struct SheetEmitContext;

// The value bound to a formula-local name.
struct LocalBinding {
  // The bound value.
  ValSuite value;
};

// Emits one cell; the constructor does the whole job.
struct CellEmitter {
  // The compile it belongs to.
  CompileState &st;
  // Its document.
  SheetDoc *sheet = nullptr;
  // The cell.
  uint32_t cell = 0;
  // The cell's parse tree; null when it has none.
  AstNode *ast = nullptr;
  // True until the first error.
  bool ok = true;
  // Set by the parameter literal and parameter reference emitters.
  bool usesParam = false;
  // Set by the cell reference emitter (hypothetical bindings included).
  bool refersToCell = false;
  // Set by operations that read an earlier step.
  bool usesPast = false;
  // Set by the dt emitter.
  bool usesDt = false;
  // Set by the time, subtick and initial emitters.
  bool usesTime = false;
  // Set by the seed and random emitters.
  bool usesRandom = false;
  // The formula is a single parameter literal.
  bool isPureParam = false;
  // The first error's text.
  std::string error;
  // The first error's span; 0:0 when it names no node.
  FormulaSubstr errorSpan;
  // Formula-local names.
  std::unordered_map<std::string_view, LocalBinding> localBindings;
  // The context the cell is emitted in.
  SheetEmitContext *ctx = nullptr;
  // The cell's debug values in the compiled sheet.
  std::vector<DebugTestPoint> *debugPoints = nullptr;
  // Forward and gradient records in the compiled sheet's lists when the cell began.
  uint64_t recordsAtStart = 0;

  // The records the cell appended so far.
  uint64_t recordsEmitted() const;

  // Emits the cell in ctx.
  CellEmitter(CompileState &st, uint32_t cell, SheetEmitContext *ctx);

  // Emits the cell's tree (a formula node).
  ValSuite emitCell(AstNode *tree);
  // Records the cell's first error; returns the error value.
  ValSuite setError(std::string const &msg, AstNode const *at);
  // Allocates a value of type t in scope pad or constant.
  ValSuite allocVal(TypeTag t, ValScope scope);
  // Makes value usable as `want` in `scope`, converting or copying when needed; false when impossible.
  bool convArg(TypeTag want, ValScope scope, ValSuite &value);
  // Emits the store of src into the cell value dst.
  void setValue(BoxedRef dst, ValSuite src);
  // Resolves a cell reference or hypothetical binding to the referenced cell's value.
  BoxedRef resolveName(AstNode *node, bool typeOnly);
  // Compiles or types a cell in ctx and returns its reference.
  BoxedRef resolveScopedName(uint32_t cell, SheetEmitContext *ctx, bool typeOnly);
  // The sheet parameter a node names; all ones for none.
  uint32_t getParamIndex(AstNode *node);
  // Appends a debug value unless its kind is undef.
  void setDebugVal(AstType t, FormulaSubstr span, ValSuite const &v);
};

// The most forward and gradient records one cell may append (loops over constants unroll).
constexpr uint64_t maxCellRecords = 1000000;

// The error value of emitters: error type, scope pad, offsets 0, no node.
ValSuite errorVal();
