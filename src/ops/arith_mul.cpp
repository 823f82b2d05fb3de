// Component-wise multiplication .* of scalars, complex numbers, vectors and matrices, real, complex or
// one of each. Every form with kernels also has a gradient kernel.
#include "ops/arith_mul.h"

#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "ops/arith_kernels.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"

using namespace arith;

std::span<SigRow const> compmulSigRows()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    addScalarRows<MulElem, true>(v);
    addScalarRows<MulElem, false>(v);
    addFixedRows<MulElem, true>(v);
    v.push_back(binGeneralRow<MulElem, float, float, float>(typeAnyMat, typeAnyMat, firstType));
    v.push_back(binGeneralRow<MulElem, Cf, Cf, Cf>(typeAnyCMat, typeAnyCMat, firstType));
    v.push_back(binGeneralRow<MulElem, Cf, float, Cf>(typeAnyMat, typeAnyCMat, secondType));
    v.push_back(binGeneralRow<MulElem, Cf, Cf, float>(typeAnyCMat, typeAnyMat, firstType));
    return v;
  }();
  return rows;
}

TypeTag CellTypeAnalyzer::eval_compmul(AstNode *node)
{
  TypeTag a = eval(arithChild(node, 0));
  TypeTag b = eval(arithChild(node, 1));
  if (a == b) return a;
  if (a.isF() && b.isCF()) return typeCF;
  if (a.isCF() && b.isF()) return typeCF;
  // Sizes are not compared here; the emitter refuses a mixed pair of different sizes.
  if (a.isMat() && b.isCMat()) return b;
  if (a.isCMat() && b.isMat()) return a;
  return setError();
}

ValSuite NodeEmitter::emit_compmul()
{
  return runSigTable(*this, compmulSigRows());
}

std::string AstHelp::help_compmul(AstNode *)
{
  return "Usage:\n  T .* T";
}
