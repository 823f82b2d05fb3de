/*
 * Types and emits reshape nodes: the target type comes from the node itself, and a forward and a
 * gradient kernel are queued over the same result and argument.
 */
#include "formula/ast_help.h"
#include "ops/cast_kernels.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"

TypeTag CellTypeAnalyzer::eval_reshape(AstNode *node)
{
  return node->data.tt;
}

ValSuite NodeEmitter::emit_reshape()
{
  TypeTag t = node->data.tt;
  TypeTag pattern = t.isCMat() ? typeAnyCMat : typeAnyMat;
  // Only the element counts are compared, not the shapes: six elements fit a 2x3 or a 3x2 target,
  // never a 2x2.
  if (matchArgs({pattern}, false, ValScope::pad) && args[0].type.nElem() == t.nElem()) {
    ValSuite r = allocResult(t, ValScope::pad);
    st.evalop(ReshapeFwdKernel{r, args[0]});
    st.gradop(ReshapeGradKernel{r, args[0]});
    return r;
  }
  // One argument that evaluated but did not fit gets a message naming both types.
  if (!evalFailed && args.size() == 1) {
    return setError("Can't reshape " + typeName(args[0].type) + " to " + typeName(t));
  }
  return setInvalidArgs();
}

std::string AstHelp::help_reshape(AstNode *node)
{
  TypeTag t = node ? node->data.tt : typeUndef;
  return "\n  " + typeName(t) + "(matrix or vector with same number of elements) -- reshape. Matrices are column-major.";
}
