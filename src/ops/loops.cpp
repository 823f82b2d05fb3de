/*
 * Unrolls for loops and reductions while compiling: the range must be a compile-time constant, and
 * the body is emitted once per element. Before each emission the loop variable is bound to a new
 * pad slot, which a kernel fills with that element's value on every step, so the binding has to
 * precede the body. A for loop yields its last body value, while a reduction joins the values from
 * the left. The analyzer likewise registers the variable as F before it types the body.
 */
#include <optional>
#include <string_view>

#include "formula/ast_help.h"
#include "ops/option_kernels.h"
#include "ops/reduce_ops.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"

namespace {

// The text must be non-null because callers build a string_view from it.
bool isName(AstNode const *n)
{
  return n && n->t == AstType::name && n->data.s;
}

// Stores element v into a fresh F slot every step and binds the loop variable to it.
void bindIteration(NodeEmitter &ne, std::string_view var, float v)
{
  ValSuite slot = ne.allocResult(typeF, ValScope::pad);
  ne.st.evalop(IterValueKernel{slot, v});
  ne.ce.localBindings[var] = LocalBinding{slot};
}

// The value an empty range leaves behind, for both loops and reductions.
ValSuite emptyVal()
{
  return ValSuite{typeUndef, ValScope::none, {0, 0, 0}, nullptr};
}

} // namespace

TypeTag CellTypeAnalyzer::eval_forloop(AstNode *node)
{
  if (!node || node->nch != 3 || !isName(node->ch[0])) return setError();
  localTypes[std::string_view(node->ch[0]->data.s)] = typeF;
  return eval(node->ch[2]);
}

TypeTag CellTypeAnalyzer::eval_reduce(AstNode *node)
{
  if (!node || node->nch != 3) return setError();
  // The variable stands for an F element while the element expression is typed.
  if (isName(node->ch[1])) localTypes[std::string_view(node->ch[1]->data.s)] = typeF;
  return eval(node->ch[0]);
}

ValSuite NodeEmitter::emit_forloop()
{
  if (!node || node->nch != 3 || !isName(node->ch[0])) return setInvalidArgs();
  argsEvaluated = true;
  ValSuite range = emitChild(node->ch[1]);
  std::optional<FloatRange> elems = st.getConstantRange(range);
  if (!elems) return setError("Expected range", node->ch[1]);
  std::string_view var(node->ch[0]->data.s);
  ValSuite result = emptyVal();
  for (uint32_t k = 0; k < elems->size; k++) {
    bindIteration(*this, var, elems->data[k]);
    result = emitChild(node->ch[2]);
  }
  return result;
}

ValSuite NodeEmitter::emit_reduce()
{
  if (!node || node->nch != 3 || !isName(node->ch[1])) return setInvalidArgs();
  argsEvaluated = true;
  ValSuite range = emitChild(node->ch[2]);
  std::optional<FloatRange> elems = st.getConstantRange(range);
  if (!elems) return setError("Expected range", node->ch[2]);
  std::optional<AstType> kind = reduceCombineKind(node->data.i);
  if (!kind) return setError("Unhandled reduce op");
  std::string_view var(node->ch[1]->data.s);
  AstNode *elem = node->ch[0];
  ValSuite acc = emptyVal();
  AstNode *accNode = elem;
  for (uint32_t k = 0; k < elems->size; k++) {
    bindIteration(*this, var, elems->data[k]);
    ValSuite e = emitChild(elem);
    // The first element seeds the result, so no neutral value is needed and a range of one element
    // returns it uncombined.
    if (k == 0) {
      acc = e;
      continue;
    }
    // Combination nodes belong to the compiled sheet, not to the sheet's parse trees.
    AstNode *comb = AstNode::mk(st.out.arena, *kind, {accNode, elem});
    // Three elements combine as (e0 op e1) op e2. The values are handed over ready-made, because
    // elem is the same node in every round and emitting it again would read the current binding.
    NodeEmitter sub(*this, comb);
    sub.args = {acc, e};
    sub.argsEvaluated = true;
    acc = sub.emit();
    accNode = comb;
  }
  return acc;
}

std::string AstHelp::help_forloop(AstNode *)
{
  return "Usage:\n  for i in range(N) { expr [; expr]* }";
}

std::string AstHelp::help_reduce(AstNode *)
{
  return "Usage:\n  reduce op(expr for var in range(...)) -- op is +, -, *, |, etc.";
}
