/*
 * Gives literal nodes their types and turns them into values. Numbers, named constants, strings
 * and symbols are written straight into constant storage while the sheet compiles, so they need no
 * kernel at run time. A formula node passes on the value of its last child, with a bool turned
 * into F. The type rules and the emitters decide this separately, so a change to one needs the
 * same change in the other.
 */
#include "ops/literals.h"

#include <cstring>

#include "formula/ast_help.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "compiler/lane_kernels.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "values/value_layouts.h"

namespace {

// A bool lane as the float a cell holds.
struct BoolAsF {
  float operator()(bool b) const { return b ? 1.0f : 0.0f; }
};

} // namespace

TypeTag CellTypeAnalyzer::eval_formula(AstNode *node)
{
  // Every child is typed but the last one decides; with no children the type stays undefined, as
  // in emit_formula.
  TypeTag last = typeUndef;
  for (int32_t i = 0; i < node->nch; i++) last = eval(node->ch[i]);
  return last.isBool() ? typeF : last;
}

TypeTag CellTypeAnalyzer::eval_number(AstNode *)
{
  return typeF;
}

TypeTag CellTypeAnalyzer::eval_constant(AstNode *)
{
  return typeF;
}

TypeTag CellTypeAnalyzer::eval_string(AstNode *)
{
  return typeString;
}

TypeTag CellTypeAnalyzer::eval_symbol(AstNode *)
{
  return typeSymbolSet;
}

TypeTag CellTypeAnalyzer::eval_kwarg(AstNode *node)
{
  // The value is the second child; with fewer than two children, eval is given a null node.
  return eval(node->nch >= 2 ? node->ch[1] : nullptr);
}

ValSuite NodeEmitter::emit_formula()
{
  evalArgs();
  if (args.empty()) return ValSuite{typeUndef, ValScope::pad, {0, 0, 0}, nullptr};
  ValSuite last = args.back();
  if (!last.type.isBool()) return last;
  // A constant bool is converted at once and stays constant, so whatever uses the formula can
  // still fold it. Any other bool needs a kernel that converts each lane.
  if (last.scope == ValScope::constant) {
    ValSuite r = ce.allocVal(typeF, ValScope::constant);
    // A failed allocation comes back as an error type and must be returned before anything is
    // written to it.
    if (r.type.isError()) return r;
    foldElem<BoolAsF, float, bool>(st, BoolAsF{}, r, &last);
    return r;
  }
  ValSuite r = ce.allocVal(typeF, ValScope::pad);
  if (r.type.isError()) return r;
  emitMap<LanePolicy::every, float, bool>(st, BoolAsF{}, r, &last);
  return r;
}

namespace {

// Allocates a constant F for a number or named constant and writes the node's float.
ValSuite emitFloatLiteral(NodeEmitter &ne)
{
  // A literal has no operands, so it matches an empty list.
  if (!ne.matchArgs({}, false, ValScope::constant)) return ne.setInvalidArgs(nullptr);
  ValSuite r = ne.allocResult(typeF, ValScope::constant);
  if (r.type.isError()) return r;
  float f = ne.node->data.f;
  memcpy(ne.st.constPtr(r), &f, 4);
  return r;
}

} // namespace

ValSuite NodeEmitter::emit_number()
{
  span = FormulaSubstr{};
  return emitFloatLiteral(*this);
}

ValSuite NodeEmitter::emit_constant()
{
  return emitFloatLiteral(*this);
}

ValSuite NodeEmitter::emit_string()
{
  if (!matchArgs({}, false, ValScope::constant)) return setInvalidArgs(nullptr);
  ValSuite r = allocResult(typeString, ValScope::constant);
  if (r.type.isError()) return r;
  static char const empty[] = "";
  // A null text becomes the empty string, as strlen must not be given null. The fallback is
  // static, so its address stays valid after the return.
  char const *text = node->data.s ? node->data.s : empty;
  StrView v{text, strlen(text)};
  memcpy(st.constPtr(r), &v, sizeof(v));
  return r;
}

ValSuite NodeEmitter::emit_symbol()
{
  ValSuite r = allocResult(typeSymbolSet, ValScope::constant);
  if (r.type.isError()) return r;
  SymbolSetBytes v;
  v.first = node->data.i;
  memcpy(st.constPtr(r), &v, sizeof(v));
  return r;
}

ValSuite NodeEmitter::emit_kwarg()
{
  // Emitting a keyword argument as a value is always an error, even though eval_kwarg gives it a
  // type.
  return setError("Invalid keyword arg");
}

std::string AstHelp::help_formula(AstNode *)
{
  return "Usage:\n  formula";
}

std::string AstHelp::help_number(AstNode *)
{
  return "Usage:\n  number";
}

std::string AstHelp::help_constant(AstNode *)
{
  return "Usage:\n  value";
}

std::string AstHelp::help_kwarg(AstNode *)
{
  return "Usage:\n  name = value -- keyword argument";
}

std::string AstHelp::help_string(AstNode *)
{
  return "Usage:\n  value -- like \"foo\\\\nbar\"";
}

std::string AstHelp::help_symbol(AstNode *)
{
  return "Usage:\n  value -- like 'foo";
}
