/*
 * Compiles a comprehension by unrolling it: the body is emitted anew for each element of a range
 * whose values must be known at compile time. Every pass first emits a setter for the loop
 * variable, binds the name to that value, emits the body and copies its result into one element of
 * the output. A scalar body gives a vector, a vector body a matrix with one column per element,
 * and type analysis follows the same rule.
 */
#include "ops/comprehension.h"

#include <string>
#include <string_view>
#include <cstring>

#include "formula/ast_help.h"
#include "ops/kernel_shapes.h"
#include "ops/vec_literal.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"

namespace {

// Writes the loop variable's value for one element at the active lanes, 0.0 beyond them.
struct LoopVarSetter {
  ValSuite x;
  float value;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    kshape::Lanes const out = kshape::lanesOf<N>(pad, x);
    kshape::eachActiveLane<N>(out, st.template activeLanes<N>(), sizeof value,
                              [&](int i) { memcpy(out.lane(i), &value, sizeof value); });
  }
};

// Empty for a null node, a node that isn't a name, or a name without text.
std::string_view varName(AstNode const *n)
{
  return n && n->t == AstType::name && n->data.s ? std::string_view(n->data.s) : std::string_view();
}

std::string tooManyColumns()
{
  return "Too many columns (at most " + std::to_string(TypeTag::maxCols) + ")";
}

} // namespace

TypeTag CellTypeAnalyzer::eval_itervector(AstNode *node)
{
  if (node->nch != 3 || !node->ch[1] || node->ch[1]->t != AstType::name) return setError();
  // The name must have its type before the body is evaluated, because the body refers to it.
  localTypes[varName(node->ch[1])] = typeF;
  TypeTag body = eval(node->ch[0]);
  TypeTag range = eval(node->ch[2]);
  if (!range.isVec()) return setError();
  uint32_t n = range.rows();
  if (body.isF()) return typeVec(n);
  if (!body.isVec()) return setError();
  // Only a vector body is limited, since there each element takes a column; with a scalar body the
  // elements are rows. A vec3 body over 4 elements gives 3 rows and 4 columns.
  if (n > TypeTag::maxCols) return setError(tooManyColumns(), node);
  return typeMat(body.rows(), n);
}

ValSuite NodeEmitter::emit_itervector()
{
  if (!node || node->nch != 3) return setInvalidArgs();
  // The children are emitted by hand here, the body several times under different bindings, so
  // they count as evaluated from the start.
  argsEvaluated = true;
  AstNode *body = node->ch[0], *var = node->ch[1], *rangeNode = node->ch[2];
  if (!var || var->t != AstType::name || !body) return setInvalidArgs();
  ValSuite range = emitChild(rangeNode);
  // The number of body copies and the result's shape depend on the range, so it can't be a
  // run-time value.
  auto values = st.getConstantRange(range);
  if (!values) return setError("Expected constant vector", rangeNode);
  if (values->size == 0) return setError("Expected a range of at least one element", rangeNode);
  std::string_view name = varName(var);
  ValSuite r, first;
  for (uint32_t k = 0; k < values->size; k++) {
    // Each pass has a loop variable value of its own, and its setter is emitted ahead of the body
    // that reads it.
    ValSuite x = ce.allocVal(typeF, ValScope::pad);
    if (x.type.isError()) return x;
    st.evalop(LoopVarSetter{x, values->data[k]});
    ce.localBindings[name] = LocalBinding{x};
    ValSuite b = emitChild(body);
    if (b.type.isError()) return b;
    // The body's type is known only once it has been emitted, so the first pass settles the result
    // type and allocates the result for all later passes.
    if (k == 0) {
      first = b;
      TypeTag rt;
      if (b.type.isF()) rt = typeVec(values->size);
      else if (b.type.isVec() && values->size > TypeTag::maxCols) return setError(tooManyColumns());
      else if (b.type.isVec()) rt = typeMat(b.type.rows(), values->size);
      else return setError("Expected scalar or vector", body);
      r = allocResult(rt, ValScope::pad);
      if (r.type.isError()) return r;
    }
    else if (b.type != first.type) {
      return setError("Type mismatch");
    }
    // A body that folded to a constant is copied into the pad first.
    if (!b.isPad() && !ce.convArg(b.type, ValScope::pad, b)) return setInternalError("Can't place the body in the pad");
    // Element k is the k-th float for a scalar body and column k for a vector body.
    emitElementCopy(st, r, b, k, true);
  }
  return r;
}

std::string AstHelp::help_itervector(AstNode *)
{
  return "Usage:\n  [expr for i in vecN.linspaced()]";
}
