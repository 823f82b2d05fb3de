// Negation: unary minus over scalars, complex numbers, vectors and matrices, by sign-bit flips.
#include "ops/arith_neg.h"

#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "ops/arith_kernels.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"

using namespace arith;

std::span<SigRow const> negSigRows()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    // Only F and CF fold; a constant vector is copied into the pad and negated every step.
    v.push_back(unConstRow<NegElem, float>(typeF));
    v.push_back(unConstRow<NegElem, Cf>(typeCF));
    v.push_back(unPadRow<NegElem, float, Shape::scalar>(typeF));
    v.push_back(unPadRow<NegElem, Cf, Shape::scalar>(typeCF));
    v.push_back(unPadRow<NegElem, float, Shape::fixed, 2>(typeVec2));
    v.push_back(unPadRow<NegElem, float, Shape::fixed, 3>(typeVec3));
    v.push_back(unPadRow<NegElem, float, Shape::fixed, 4>(typeVec4));
    v.push_back(unPadRow<NegElem, float, Shape::fixed, 4>(typeMat2));
    v.push_back(unPadRow<NegElem, float, Shape::fixed, 9>(typeMat3));
    v.push_back(unPadRow<NegElem, float, Shape::fixed, 16>(typeMat4));
    v.push_back(unPadRow<NegElem, float, Shape::general>(typeAnyMat));
    v.push_back(unPadRow<NegElem, Cf, Shape::general>(typeAnyCMat));
    return v;
  }();
  return rows;
}

TypeTag CellTypeAnalyzer::eval_neg(AstNode *node)
{
  return eval(arithChild(node, 0));
}

ValSuite NodeEmitter::emit_neg()
{
  return runSigTable(*this, negSigRows());
}

std::string AstHelp::help_neg(AstNode *)
{
  return "Usage:\n  - F|CF|vec|mat|cvec|cmat";
}
