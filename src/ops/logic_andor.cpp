// && and || over conditions, check values and behaviours; the conditional c ? a : b and if/else.
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/complex_elem.h"
#include "ops/logic_kernels.h"

using namespace logic;

namespace {

// The result is a pointer, so the combined check is built in the arena of the running lane's
// context. The functors below take their arena in the same way.
struct AndCheck {
  Check const *operator()(LaneCtx const &cx, Check const *a, Check const *b) const { return op_and(cx.arena(), a, b); }
};
struct OrCheck {
  Check const *operator()(LaneCtx const &cx, Check const *a, Check const *b) const { return op_or(cx.arena(), a, b); }
};
struct SeqBB {
  Beh operator()(LaneCtx const &cx, Beh const &a, Beh const &b) const { return op_seq(cx.arena(), a, b); }
};
// A condition joins a behaviour by first becoming one: op_cond takes a float, so true is passed as
// 1 and false as 0.
struct SeqCB {
  Beh operator()(LaneCtx const &cx, bool a, Beh const &b) const
  {
    return op_seq(cx.arena(), op_cond(cx.arena(), a ? 1.0f : 0.0f), b);
  }
};
struct SeqBF {
  Beh operator()(LaneCtx const &cx, Beh const &a, float b) const { return op_seq(cx.arena(), a, op_cond(cx.arena(), b)); }
};
struct FallBB {
  Beh operator()(LaneCtx const &cx, Beh const &a, Beh const &b) const { return op_fallback(cx.arena(), a, b); }
};
// The F goes to op_cond unchanged, so this functor applies no threshold of its own.
struct FallFB {
  Beh operator()(LaneCtx const &cx, float a, Beh const &b) const { return op_fallback(cx.arena(), op_cond(cx.arena(), a), b); }
};
struct FallBF {
  Beh operator()(LaneCtx const &cx, Beh const &a, float b) const
  {
    return op_fallback(cx.arena(), a, op_cond(cx.arena(), b));
  }
};
// Both operands are already computed for the lane, so the short circuit of && skips no work in the
// sheet.
struct AndBool {
  bool operator()(bool a, bool b) const { return a && b; }
};
// Each operand is tested on its own against 0.5: 0.5 || 0 is true, while 0.3 || 0.3 is false. A
// NaN counts as false.
struct OrF {
  bool operator()(float a, float b) const { return a >= 0.5f || b >= 0.5f; }
};

// One row of && or ||: operand types, whether it folds, the result and how it is computed.
struct Row {
  TypeTag a, b;
  // Serves both as the scope the operands must match and as the scope of the result: constant for
  // rows that fold, pad for rows that append a kernel.
  ValScope scope;
  TypeTag result;
  // Called once the operands have matched and r has been allocated. As a plain function pointer it
  // can hold only lambdas without captures.
  void (*run)(CompileState &st, ValSuite const &r, ValSuite const *args);
};

// Fn is used only as a tag here: its call operator wants a LaneCtx, which does not exist while
// compiling. Each branch therefore repeats the body of its functor with the sheet's arena, and the
// two must be kept alike, or a constant expression would differ from the same one computed per
// lane.
template <typename R, typename A, typename B, typename Fn>
void foldState(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  // Folds run the kernel's element function once over the constants, allocating in the sheet's arena.
  A a = LaneIO<A>::load(st.constPtr(args[0]), args[0].type);
  B b = LaneIO<B>::load(st.constPtr(args[1]), args[1].type);
  Arena *arena = &st.out.arena;
  R v;
  // The final else stands for FallBF without checking, so a new functor needs its own branch
  // before it.
  if constexpr (std::is_same_v<Fn, AndCheck>) v = op_and(arena, a, b);
  else if constexpr (std::is_same_v<Fn, OrCheck>) v = op_or(arena, a, b);
  else if constexpr (std::is_same_v<Fn, SeqBB>) v = op_seq(arena, a, b);
  else if constexpr (std::is_same_v<Fn, SeqCB>) v = op_seq(arena, op_cond(arena, a ? 1.0f : 0.0f), b);
  else if constexpr (std::is_same_v<Fn, SeqBF>) v = op_seq(arena, a, op_cond(arena, b));
  else if constexpr (std::is_same_v<Fn, FallBB>) v = op_fallback(arena, a, b);
  else if constexpr (std::is_same_v<Fn, FallFB>) v = op_fallback(arena, op_cond(arena, a), b);
  else v = op_fallback(arena, a, op_cond(arena, b));
  LaneIO<R>::store(st.constPtr(r), r.type, v);
}

// Builds one of two twins with the same types, which differ only in scope and in when the work is
// done: folded during compilation, or run by a kernel for each lane.
template <typename R, typename A, typename B, typename Fn>
Row stateRow(TypeTag a, TypeTag b, TypeTag result, bool folded)
{
  if (folded) return Row{a, b, ValScope::constant, result, foldState<R, A, B, Fn>};
  return Row{a, b, ValScope::pad, result, [](CompileState &st, ValSuite const &r, ValSuite const *args) {
               emitState<R, A, B>(st, Fn{}, r, args);
             }};
}

std::vector<Row> const &andRows()
{
  // Each constant row stands before its pad twin. Constants also fit pad rows, so the other order
  // would never fold. The bool row has no constant twin, so two constant conditions still go
  // through a kernel.
  static std::vector<Row> const rows = {
      stateRow<Check const *, Check const *, Check const *, AndCheck>(typeCheck, typeCheck, typeCheck, true),
      stateRow<Check const *, Check const *, Check const *, AndCheck>(typeCheck, typeCheck, typeCheck, false),
      stateRow<Beh, Beh, Beh, SeqBB>(typeBeh, typeBeh, typeBeh, true),
      stateRow<Beh, Beh, Beh, SeqBB>(typeBeh, typeBeh, typeBeh, false),
      stateRow<Beh, bool, Beh, SeqCB>(typeBool, typeBeh, typeBeh, true),
      stateRow<Beh, bool, Beh, SeqCB>(typeBool, typeBeh, typeBeh, false),
      stateRow<Beh, Beh, float, SeqBF>(typeBeh, typeF, typeBeh, true),
      stateRow<Beh, Beh, float, SeqBF>(typeBeh, typeF, typeBeh, false),
      Row{typeBool, typeBool, ValScope::pad, typeBool,
          [](CompileState &st, ValSuite const &r, ValSuite const *args) {
            emitMap<LanePolicy::every, bool, bool, bool>(st, AndBool{}, r, args);
          }},
  };
  return rows;
}

std::vector<Row> const &orRows()
{
  // Unlike &&, which takes two conditions as bools, || takes them as F and leaves the 0.5 test to
  // OrF. This row does not fold either.
  static std::vector<Row> const rows = {
      Row{typeF, typeF, ValScope::pad, typeBool,
          [](CompileState &st, ValSuite const &r, ValSuite const *args) {
            emitMap<LanePolicy::every, bool, float, float>(st, OrF{}, r, args);
          }},
      stateRow<Check const *, Check const *, Check const *, OrCheck>(typeCheck, typeCheck, typeCheck, true),
      stateRow<Check const *, Check const *, Check const *, OrCheck>(typeCheck, typeCheck, typeCheck, false),
      stateRow<Beh, Beh, Beh, FallBB>(typeBeh, typeBeh, typeBeh, true),
      stateRow<Beh, Beh, Beh, FallBB>(typeBeh, typeBeh, typeBeh, false),
      stateRow<Beh, float, Beh, FallFB>(typeF, typeBeh, typeBeh, true),
      stateRow<Beh, float, Beh, FallFB>(typeF, typeBeh, typeBeh, false),
      stateRow<Beh, Beh, float, FallBF>(typeBeh, typeF, typeBeh, true),
      stateRow<Beh, Beh, float, FallBF>(typeBeh, typeF, typeBeh, false),
  };
  return rows;
}

ValSuite runRows(NodeEmitter &ne, std::vector<Row> const &rows)
{
  // The first row that matches wins, so the order of the table is part of the meaning. The usage
  // error is raised only after every row has refused the operands.
  for (Row const &row : rows) {
    if (!ne.matchArgs({row.a, row.b}, false, row.scope)) continue;
    ValSuite r = ne.allocResult(row.result, row.scope);
    row.run(ne.st, r, ne.args.data());
    return r;
  }
  return ne.setInvalidArgs();
}

// The type a row gives for operands of these types, with the kind changes matchArgs admits
// (constants fit pad rows, so scope is not looked at); error when no row takes them.
TypeTag rowType(std::vector<Row> const &rows, TypeTag a, TypeTag b)
{
  // Walks the table in the same order as runRows, so that both settle on the same row. Twins share
  // a result type, so ignoring scope cannot change the answer.
  for (Row const &row : rows) {
    if (NodeEmitter::fits(a, ValScope::pad, row.a, ValScope::pad) &&
        NodeEmitter::fits(b, ValScope::pad, row.b, ValScope::pad)) {
      return row.result;
    }
  }
  return typeError;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_and(AstNode *node)
{
  // The count is checked first because both children are read without a further test.
  if (node->nch != 2) return setError();
  TypeTag a = eval(node->ch[0]), b = eval(node->ch[1]);
  // An operand that already failed keeps its error here; otherwise it would reach the fallback
  // below and be typed as bool.
  if (a.isError() || b.isError()) return typeError;
  TypeTag t = rowType(andRows(), a, b);
  // Operands no row takes are the emitter's usage error.
  return t.isError() ? typeBool : t;
}

TypeTag CellTypeAnalyzer::eval_or(AstNode *node)
{
  if (node->nch != 2) return setError();
  TypeTag a = eval(node->ch[0]), b = eval(node->ch[1]);
  if (a.isError() || b.isError()) return typeError;
  // The emitter uses the same table, so a new row in orRows changes the type rule and the emitted
  // code together.
  TypeTag t = rowType(orRows(), a, b);
  // Operands no row takes are the emitter's usage error.
  return t.isError() ? typeBool : t;
}

ValSuite NodeEmitter::emit_and() { return runRows(*this, andRows()); }
ValSuite NodeEmitter::emit_or() { return runRows(*this, orRows()); }

std::string AstHelp::help_and(AstNode *)
{
  return "Usage:\n  F && F\n  Check && Check\n  Beh && Beh\n  F && Beh\n  Beh && F";
}
std::string AstHelp::help_or(AstNode *)
{
  return "Usage:\n  F || F\n  Check || Check\n  Beh || Beh\n  F || Beh\n  Beh || F";
}
