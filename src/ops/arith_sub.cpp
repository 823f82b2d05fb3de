// Subtraction: binary - and the component-wise .-, which share one table of signatures and kernels.
#include "ops/arith_sub.h"

#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "ops/arith_kernels.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"

using namespace arith;

std::span<SigRow const> subSigRows()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    // Scalar pairs always get kernels: 2 - 1 is computed every step.
    addScalarRows<SubElem, false>(v);
    addFixedRows<SubElem, true>(v);
    v.push_back(binGeneralRow<SubElem, float, float, float>(typeAnyMat, typeAnyMat, firstType));
    v.push_back(binGeneralRow<SubElem, Cf, Cf, Cf>(typeAnyCMat, typeAnyCMat, firstType));
    // With a real left operand firstType would give a real result, so complexOfFirst supplies the
    // complex type. The imaginary part is the right one's negated: 5 - (2+3i) gives 3-3i.
    v.push_back(binGeneralRow<SubElem, Cf, float, Cf>(typeAnyMat, typeAnyCMat, complexOfFirst));
    v.push_back(binGeneralRow<SubElem, Cf, Cf, float>(typeAnyCMat, typeAnyMat, firstType));
    return v;
  }();
  // The vector is built on the first call and not changed afterwards, so the returned span stays
  // valid for both operators.
  return rows;
}

TypeTag CellTypeAnalyzer::eval_sub(AstNode *node)
{
  return arithSumType(*this, node);
}

ValSuite NodeEmitter::emit_sub()
{
  return runSigTable(*this, subSigRows());
}

std::string AstHelp::help_sub(AstNode *)
{
  return "Usage:\n  T - T";
}

// Accepts only identical types, so F .- CF fails here though - takes it; the table's mixed rows
// are thus reached through - alone.
TypeTag CellTypeAnalyzer::eval_compsub(AstNode *node)
{
  TypeTag a = eval(arithChild(node, 0));
  TypeTag b = eval(arithChild(node, 1));
  if (a == b) return a;
  return setError();
}

ValSuite NodeEmitter::emit_compsub()
{
  return runSigTable(*this, subSigRows());
}

std::string AstHelp::help_compsub(AstNode *)
{
  return "Usage:\n  T .- T";
}
