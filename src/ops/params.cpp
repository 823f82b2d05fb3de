/*
 * Types and emits a parameter node, whose data.i indexes the sheet's paramType directly. The
 * emitter picks a kernel pair by type and queues the forward kernel and its gradient counterpart
 * on one shared pad result.
 */
#include "formula/ast_help.h"
#include "ops/param_kernels.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "doc/sheet_doc.h"

TypeTag CellTypeAnalyzer::eval_param(AstNode *node)
{
  return sheet->paramType.at(node->data.i);
}

ValSuite NodeEmitter::emit_param()
{
  ce.usesParam = true;
  uint32_t p = node->data.i;
  TypeTag t = ce.sheet->paramType.at(p);
  switch (t.kind()) {
    case TK_mat: {
      // An incomplete matrix type leaves the switch before a pad is allocated and ends at the
      // "Invalid param" error.
      if (!t.isComplete()) break;
      ValSuite r = allocResult(t, ValScope::pad);
      st.evalop(ParamFwdKernel<0>{r, p, ce.cell});
      st.gradop(ParamGradKernel<0>{r, p, ce.cell});
      return r;
    }
    case TK_CF: {
      // The kernel's template argument must match the case: 0 for a matrix, 1 for F, 2 for CF.
      ValSuite r = allocResult(typeCF, ValScope::pad);
      st.evalop(ParamFwdKernel<2>{r, p, ce.cell});
      st.gradop(ParamGradKernel<2>{r, p, ce.cell});
      return r;
    }
    case TK_F: {
      ValSuite r = allocResult(typeF, ValScope::pad);
      st.evalop(ParamFwdKernel<1>{r, p, ce.cell});
      st.gradop(ParamGradKernel<1>{r, p, ce.cell});
      return r;
    }
    default: break;
  }
  return setError("Invalid param");
}

std::string AstHelp::help_param(AstNode *)
{
  return "Usage:\n  value~range";
}
