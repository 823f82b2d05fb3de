/*
 * Resolves references of the form foo@0 to a sheet parameter, and gives the shift, null and fence
 * node kinds their error results. The analyzer and the emitter both read the cell's parameter list
 * through cellParam and then use the result as an index into paramType, so the two passes apply
 * the same bounds. On success the emitter allocates a pad result and queues a forward kernel that
 * fills it.
 */
#include "formula/ast_help.h"
#include "ops/param_kernels.h"
#include "compiler/cell_emitter.h"
#include "compiler/compile_state.h"
#include "runtime/cpu_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "doc/sheet_doc.h"

namespace {

uint32_t const noParam = uint32_t(-1);

// The sheet parameter entry `index` of the cell's list; noParam when absent or -1.
uint32_t cellParam(SheetDoc const *sheet, uint32_t cell, uint32_t index, bool &inRange)
{
  // The cell bound comes first because the second test indexes cellParams by cell. With a list of
  // 2 entries, index 1 passes and index 2 clears inRange. A stored -1 leaves inRange true yet
  // returns noParam, so callers check both.
  inRange = cell < sheet->cellParams.size() && index < sheet->cellParams[cell].size();
  return inRange ? uint32_t(sheet->cellParams[cell][index]) : noParam;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_paramref(AstNode *node)
{
  if (!node || node->nch < 1 || !node->ch[0] || node->ch[0]->t != AstType::cellref) return setError();
  uint32_t c = node->ch[0]->data.i;
  if (c == noParam) return setError();
  bool inRange;
  uint32_t p = cellParam(sheet, c, node->data.i, inRange);
  if (!inRange || p == noParam || p >= sheet->paramType.size()) return setError();
  return sheet->paramType[p];
}

ValSuite NodeEmitter::emit_paramref()
{
  AstNode *named = node->nch >= 1 ? node->ch[0] : nullptr;
  BoxedRef ref;
  if (named && (named->t == AstType::cellref || named->t == AstType::hypobinding)) ref = ce.resolveName(named, true);
  if (!ref.valid()) return setError("Not a param", named);
  bool inRange;
  uint32_t p = cellParam(ce.sheet, ref.cell, node->data.i, inRange);
  if (!inRange) return setError("No such param in cell");
  if (p == noParam || p >= ce.sheet->paramType.size()) return setError("Unknown param");
  // Set only after the lookup has succeeded, so a rejected reference leaves the flag untouched.
  ce.usesParam = true;
  TypeTag t = ce.sheet->paramType[p];
  // F and CF are accepted; a parameter of another type, such as a matrix, falls through to
  // setInvalidArgs. No gradient kernel is queued here, unlike in emit_param.
  if (t.isF()) {
    ValSuite r = allocResult(typeF, ValScope::pad);
    st.evalop(ParamFwdKernel<1>{r, p, ce.cell});
    return r;
  }
  if (t.isCF()) {
    ValSuite r = allocResult(typeCF, ValScope::pad);
    st.evalop(ParamFwdKernel<2>{r, p, ce.cell});
    return r;
  }
  return setInvalidArgs();
}

// Passes on the operand's type although emit_left ends in an error, so the operator is refused at
// emission.
TypeTag CellTypeAnalyzer::eval_left(AstNode *node)
{
  return node && node->nch >= 1 ? eval(node->ch[0]) : typeUndef;
}

TypeTag CellTypeAnalyzer::eval_right(AstNode *node)
{
  return node && node->nch >= 1 ? eval(node->ch[0]) : typeUndef;
}

ValSuite NodeEmitter::emit_left()
{
  return setError("Unhandled operator <<");
}

ValSuite NodeEmitter::emit_right()
{
  return setError("Unhandled operator >>");
}

TypeTag CellTypeAnalyzer::eval_null(AstNode *)
{
  return setError("Bad AST node", nullptr);
}

TypeTag CellTypeAnalyzer::eval_fence(AstNode *)
{
  return setError("Bad AST node", nullptr);
}

TypeTag CellTypeAnalyzer::eval_badfence(AstNode *)
{
  return setError("Bad AST node", nullptr);
}

ValSuite NodeEmitter::emit_null()
{
  return setInternalError("Bad AST node");
}

ValSuite NodeEmitter::emit_fence()
{
  return setInternalError("Bad AST node");
}

ValSuite NodeEmitter::emit_badfence()
{
  return setInternalError("Bad AST node");
}

std::string AstHelp::help_paramref(AstNode *)
{
  return "Usage:\n  cellname@index -- eg foo@0";
}

std::string AstHelp::help_left(AstNode *)
{
  return "Usage:\n  <<";
}

std::string AstHelp::help_right(AstNode *)
{
  return "Usage:\n  >>";
}

std::string AstHelp::help_null(AstNode *)
{
  return "Usage:null";
}

std::string AstHelp::help_fence(AstNode *)
{
  return "Usage:fence";
}

std::string AstHelp::help_badfence(AstNode *)
{
  return "Usage:badfence";
}
