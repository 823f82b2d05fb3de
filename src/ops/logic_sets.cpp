// | and & over symbol sets and numbers, -> over conditions, and has.
#include <cmath>
#include <string>

#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/logic_kernels.h"
#include "runtime/draw_op_handle.h"

using namespace logic;

namespace {

// Drawings: a when b draws nothing, b when a draws nothing, else a record drawing both.
struct UnionDraw {
  DrawOpHandle operator()(Arena *arena, DrawOpHandle a, DrawOpHandle b) const { return op_union(arena, a, b); }
};
struct UnionSet {
  SymbolSet operator()(Arena *arena, SymbolSet a, SymbolSet b) const { return op_union(arena, a, b); }
};
struct InterSet {
  SymbolSet operator()(Arena *arena, SymbolSet a, SymbolSet b) const { return op_intersection(arena, a, b); }
};
struct HasSet {
  bool operator()(Arena *arena, SymbolSet a, SymbolSet b) const { return op_hasany(arena, a, b); }
};
// a | b on numbers: a, unless a is NaN.
struct UnionF {
  // 3 | 5 gives 3 and NaN | 5 gives 5, so NaN acts as a missing value; the result is NaN only when
  // both operands are.
  float operator()(float a, float b) const { return std::isnan(a) ? b : a; }
};
// a & b on numbers: b, unless a is NaN.
struct InterF {
  // 3 & 5 gives 5, while NaN & 5 and 3 & NaN both give NaN: one missing operand is enough to lose
  // the result.
  float operator()(float a, float b) const { return std::isnan(a) ? a : b; }
};
struct Implies {
  // Both operands are already computed when this runs, so nothing is short-circuited. Only true ->
  // false gives false.
  bool operator()(bool a, bool b) const { return !a || b; }
};

// One row for two operands of the same type t and an element function that needs no arena. A false
// return means that no form matched, and the caller goes on to its next row.
template <typename R, typename A, typename Fn>
bool tryPlain(NodeEmitter &ne, TypeTag t, TypeTag tr, ValSuite &out)
{
  // Constants come first, so that an all-constant expression is computed once while compiling and
  // adds no kernel to the steps.
  if (ne.matchArgs({t, t}, false, ValScope::constant)) {
    out = ne.allocResult(tr, ValScope::constant);
    foldElem<Fn, R, A, A>(ne.st, Fn{}, out, ne.args.data());
    return true;
  }
  if (ne.matchArgs({t, t}, false, ValScope::pad)) {
    out = ne.allocResult(tr, ValScope::pad);
    emitMap<LanePolicy::activeZero, R, A, A>(ne.st, Fn{}, out, ne.args.data());
    return true;
  }
  return false;
}

} // namespace

// The first operand alone decides the type. The second is still evaluated, so that its subtree
// gets analysed, but its type is dropped; whether the two agree is settled by the emitter's rows.
TypeTag CellTypeAnalyzer::eval_union(AstNode *node)
{
  TypeTag a = node->nch > 0 ? eval(node->ch[0]) : typeUndef;
  if (node->nch > 1) eval(node->ch[1]);
  // Bools are taken as numbers.
  return a.isBool() ? typeF : a;
}
TypeTag CellTypeAnalyzer::eval_intersection(AstNode *node) { return eval_union(node); }
// The result is bool whatever the operands are; they are evaluated only for the analysis of their
// subtrees.
TypeTag CellTypeAnalyzer::eval_implies(AstNode *node)
{
  for (int i = 0; i < node->nch; i++) eval(node->ch[i]);
  // The emitter gives a bool, which a cell stores as F.
  return typeBool;
}
TypeTag CellTypeAnalyzer::eval_has(AstNode *node)
{
  for (int i = 0; i < node->nch; i++) eval(node->ch[i]);
  return typeBool;
}

// Rows are tried in order and the first match wins. A row also returns true when it matched but
// its result could not be allocated, so r then carries that error out and no later row is tried.
ValSuite NodeEmitter::emit_union()
{
  ValSuite r;
  if (tryArenaRow<DrawOpHandle, UnionDraw, DrawOpHandle, DrawOpHandle>(*this, {typeDrawOp, typeDrawOp}, typeDrawOp, r))
    return r;
  if (tryArenaRow<SymbolSet, UnionSet, SymbolSet, SymbolSet>(*this, {typeSymbolSet, typeSymbolSet}, typeSymbolSet, r)) return r;
  if (tryPlain<float, float, UnionF>(*this, typeF, typeF, r)) return r;
  return setInvalidArgs();
}

ValSuite NodeEmitter::emit_intersection()
{
  ValSuite r;
  if (tryArenaRow<SymbolSet, InterSet, SymbolSet, SymbolSet>(*this, {typeSymbolSet, typeSymbolSet}, typeSymbolSet, r)) return r;
  if (tryPlain<float, float, InterF>(*this, typeF, typeF, r)) return r;
  return setInvalidArgs();
}

ValSuite NodeEmitter::emit_implies()
{
  ValSuite r;
  if (tryPlain<bool, bool, Implies>(*this, typeBool, typeBool, r)) return r;
  return setInvalidArgs();
}

// The behaviour row goes through BehHasAny, so a behaviour that is not running gives false
// whatever symbols it holds.
ValSuite NodeEmitter::emit_has()
{
  ValSuite r;
  if (tryArenaRow<bool, HasSet, SymbolSet, SymbolSet>(*this, {typeSymbolSet, typeSymbolSet}, typeBool, r)) return r;
  if (tryArenaRow<bool, BehHasAny, Beh, SymbolSet>(*this, {typeBeh, typeSymbolSet}, typeBool, r)) return r;
  return setInvalidArgs();
}

std::string AstHelp::help_union(AstNode *)
{
  return "Usage:\n  F | F\n  DrawOp | DrawOp\n  SymbolSet | SymbolSet";
}
std::string AstHelp::help_intersection(AstNode *)
{
  return "Usage:\n  F & F\n  DrawOp & DrawOp\n  SymbolSet & SymbolSet";
}
std::string AstHelp::help_implies(AstNode *)
{
  return "Usage:\n  a ∊ bool -> b ∊ bool -- shorthand for !a || b";
}
std::string AstHelp::help_has(AstNode *)
{
  return "Usage:\n  has(a ∊ SymbolSet, b ∊ SymbolSet) -- true if a and b have any symbols in common\n"
         "  has(a ∊ Beh, b ∊ SymbolSet) -- true if a is running a member of b";
}
