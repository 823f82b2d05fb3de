#pragma once
// Signature tables: an emitter as an ordered list of rows (argument types, scope, size test,
// result type, fold, forward kernel, gradient kernel), run by one generic routine.
//
//   static SigRow const rows[] = {
//     constRow<AddF, float, float, float>({typeF, typeF}, typeF),
//     padRow<LanePolicy::every, AddF, AddFGrad, float, float, float>({typeF, typeF}, typeF),
//   };
//   ValSuite NodeEmitter::emit_add() { return runSigTable(*this, rows); }
#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>

#include "compiler/lane_kernels.h"
#include "runtime/boxed.h"
#include "compiler/node_emitter.h"
#include "runtime/val_suite.h"

// The most positional types a row lists (further arguments of variadic rows keep their own type).
inline constexpr size_t maxSigArgs = 8;

// Whether a stateful call site has already reported a slot beyond a value record; lives as long as the
// compiled sheet.
struct SlotOverflowFlag {
  // Set by the first report.
  std::atomic<bool> reported{false};
};

// Appends the forward kernel of a stateful row: the result, the arguments, the call site's slots (one
// value of the result's type each, kept from step to step) and its report flag.
using StateAppender = void (*)(CompileState &st, ValSuite const &r, ValSuite const *args, BoxedRef const *slots,
                               SlotOverflowFlag *flag);

// Most state slots a row keeps.
inline constexpr int maxStateSlots = 4;

// One accepted signature of an operation.
struct SigRow {
  // Wanted types of the positional arguments.
  std::array<TypeTag, maxSigArgs> types{};
  // Number of wanted types.
  uint32_t nTypes = 0;
  // True when further arguments may follow.
  bool variadic = false;
  // Constant (folded while compiling) or pad (kernels every step).
  ValScope scope = ValScope::pad;
  // Extra test on the converted arguments (sizes that must agree); null accepts.
  bool (*sizeOk)(std::span<ValSuite const> args) = nullptr;
  // The result type when resultOf is null.
  TypeTag result;
  // The result type from the converted arguments; null uses `result`.
  TypeTag (*resultOf)(std::span<ValSuite const> args) = nullptr;
  // Writes the folded result into the constant area (constant rows).
  void (*fold)(CompileState &st, ValSuite const &r, ValSuite const *args) = nullptr;
  // Appends the forward kernel (pad rows).
  void (*fwd)(CompileState &st, ValSuite const &r, ValSuite const *args) = nullptr;
  // Appends the gradient kernel (pad rows of differentiable operations); null for none.
  void (*grad)(CompileState &st, ValSuite const &r, ValSuite const *args) = nullptr;
  // Stateful rows: the number of slots (at most maxStateSlots) the emitter makes for the call site, and
  // the kernel appender that takes them in place of fwd.
  int32_t nSlots = 0;
  StateAppender fwdState = nullptr;
};

// Tries each row in order: the first whose signature matches and whose size test holds allocates
// the result and folds it or appends its kernels; no match gives the usage error.
ValSuite runSigTable(NodeEmitter &ne, std::span<SigRow const> rows);
// The same without the usage error: nullopt when no row matched, so that an emitter can go on with
// other rows.
std::optional<ValSuite> trySigTable(NodeEmitter &ne, std::span<SigRow const> rows);

// The result type of the first row whose types the arguments' types fit (constant and pad rows alike)
// and whose size test holds; error when none does. This is an operation's type rule.
TypeTag sigTableType(std::span<SigRow const> rows, std::span<TypeTag const> argTypes);

struct AstNode;
struct CellTypeAnalyzer;
// The type rule of an operation given by its table: the node's children typed, then sigTableType; no
// match fails the cell's typing.
TypeTag sigTableRule(CellTypeAnalyzer &ta, AstNode *node, std::span<SigRow const> rows);

// Marks a pad row without a gradient kernel.
struct NoGrad {};

// Fills the type list of a row.
inline void setSigTypes(SigRow &row, std::initializer_list<TypeTag> types)
{
  row.nTypes = 0;
  for (TypeTag t : types) {
    if (row.nTypes < maxSigArgs) row.types[row.nTypes++] = t;
  }
}

// A constant row: folds fn (a stateless functor) over constant arguments of C++ types A.
template <typename Elem, typename R, typename... A>
SigRow constRow(std::initializer_list<TypeTag> types, TypeTag result)
{
  SigRow row;
  setSigTypes(row, types);
  row.scope = ValScope::constant;
  row.result = result;
  row.fold = [](CompileState &st, ValSuite const &r, ValSuite const *args) {
    foldElem<Elem, R, A...>(st, Elem{}, r, args);
  };
  return row;
}

// A pad row: the forward kernel of Elem under policy P and, unless GElem is NoGrad, its gradient.
template <LanePolicy P, typename Elem, typename GElem, typename R, typename... A>
SigRow padRow(std::initializer_list<TypeTag> types, TypeTag result)
{
  SigRow row;
  setSigTypes(row, types);
  row.scope = ValScope::pad;
  row.result = result;
  row.fwd = [](CompileState &st, ValSuite const &r, ValSuite const *args) {
    emitMap<P, R, A...>(st, Elem{}, r, args);
  };
  if constexpr (!std::is_same_v<GElem, NoGrad>) {
    row.grad = [](CompileState &st, ValSuite const &r, ValSuite const *args) {
      emitGrad<R, A...>(st, GElem{}, r, args);
    };
  }
  return row;
}

// The same row with a size test and a result-type function.
inline SigRow withSizes(SigRow row, bool (*sizeOk)(std::span<ValSuite const>),
                        TypeTag (*resultOf)(std::span<ValSuite const>))
{
  row.sizeOk = sizeOk;
  row.resultOf = resultOf;
  return row;
}
