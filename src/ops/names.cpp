/*
 * Binds names within a formula and looks them up, in the type pass and again in the emitting pass.
 * An assignment stores its right side's type or value under the name and also returns it; a name
 * node reads that entry, so the assignment must be visited before the use.
 */
#include <string_view>

#include "formula/ast_help.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"

namespace {

// The text of a name node; empty for any other node.
std::string_view nameText(AstNode const *n)
{
  return n && n->t == AstType::name && n->data.s ? std::string_view(n->data.s) : std::string_view();
}

} // namespace

TypeTag CellTypeAnalyzer::eval_assign(AstNode *node)
{
  TypeTag t = node && node->nch >= 2 ? eval(node->ch[1]) : typeUndef;
  if (node && node->nch >= 1 && node->ch[0] && node->ch[0]->t == AstType::name) localTypes[nameText(node->ch[0])] = t;
  return t;
}

ValSuite NodeEmitter::emit_assign()
{
  if (!node || node->nch != 2) return setInvalidArgs();
  AstNode *lhs = node->ch[0];
  if (!lhs || lhs->t != AstType::name) return setError("LHS of assignment is not a name", lhs);
  // The right side is emitted before the name is bound, so in A = A + 1 the right-hand A still
  // means the earlier binding.
  ValSuite v = emitChild(node->ch[1]);
  ce.localBindings[nameText(lhs)] = LocalBinding{v};
  if (st.out.debugVals) ce.setDebugVal(lhs->t, lhs->substr, v);
  return v;
}

TypeTag CellTypeAnalyzer::eval_name(AstNode *node)
{
  return localTypes[nameText(node)];
}

ValSuite NodeEmitter::emit_name()
{
  // A name without a binding yields a value of undefined type, which becomes the error below.
  ValSuite v = ce.localBindings[nameText(node)].value;
  if (v.type.isUndef()) return setError("Undefined");
  if (st.out.debugVals) ce.setDebugVal(node->t, node->substr, v);
  return v;
}

std::string AstHelp::help_assign(AstNode *)
{
  return "Usage:\n  A = B -- create a binding within this formula";
}

std::string AstHelp::help_name(AstNode *node)
{
  if (!node || node->t != AstType::name || !node->data.s) return "";
  return helpByName(node->data.s).value_or("");
}
