// Division: / (scalars, complex numbers, and a real vector or matrix over one scalar) and the
// component-wise ./ (two operands of one shape, real, complex or one of each).
#include "ops/arith_div.h"

#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "ops/arith_kernels.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"

using namespace arith;

namespace {

// The F / F, F / CF, CF / F and CF / CF pad rows that / and ./ share.
template <class Out>
void addScalarQuotientRows(Out &rows)
{
  rows.push_back(binPadRow<DivRealElem, float, float, float, Shape::scalar>(typeF, typeF, typeF));
  rows.push_back(binPadRow<DivLibElem, Cf, float, Cf, Shape::scalar>(typeF, typeCF, typeCF));
  rows.push_back(binPadRow<DivLibElem, Cf, Cf, float, Shape::scalar>(typeCF, typeF, typeCF));
  rows.push_back(binPadRow<DivScaledElem, Cf, Cf, Cf, Shape::scalar>(typeCF, typeCF, typeCF));
}

// A fixed shape over F: folded, then with kernels; one true division per element.
template <uint32_t NE, class Out>
void addFixedOverScalarRows(Out &rows, TypeTag t)
{
  rows.push_back(bcastConstRow<DivRealElem>(t));
  rows.push_back(bcastPadRow<DivRealElem, NE>(t));
}

} // namespace

std::span<SigRow const> divSigRows()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    v.push_back(binConstRow<DivRealElem, float, float, float>(typeF, typeF, typeF));
    addScalarQuotientRows(v);
    addFixedOverScalarRows<2>(v, typeVec2);
    addFixedOverScalarRows<3>(v, typeVec3);
    addFixedOverScalarRows<4>(v, typeVec4);
    addFixedOverScalarRows<4>(v, typeMat2);
    addFixedOverScalarRows<9>(v, typeMat3);
    addFixedOverScalarRows<16>(v, typeMat4);
    // Other real shapes multiply by the divisor's reciprocal.
    v.push_back(bcastPadRow<DivRecipElem, 0>(typeAnyMat));
    return v;
  }();
  return rows;
}

std::span<SigRow const> compdivSigRows()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    v.push_back(binConstRow<DivRealElem, float, float, float>(typeF, typeF, typeF));
    // Every pair of constant real vectors or matrices of one size folds, the fixed shapes included.
    v.push_back(withSizes(binConstRow<DivRealElem, float, float, float>(typeAnyMat, typeAnyMat, typeUndef), sameSize,
                          firstType));
    addScalarQuotientRows(v);
    addFixedRows<DivRealElem, false>(v);
    v.push_back(binGeneralRow<DivRealElem, float, float, float>(typeAnyMat, typeAnyMat, firstType));
    v.push_back(binGeneralRow<DivPairTailElem, Cf, Cf, Cf>(typeAnyCMat, typeAnyCMat, firstType));
    v.push_back(binGeneralRow<DivLibElem, Cf, float, Cf>(typeAnyMat, typeAnyCMat, secondType));
    v.push_back(binGeneralRow<DivLibElem, Cf, Cf, float>(typeAnyCMat, typeAnyMat, firstType));
    return v;
  }();
  return rows;
}

TypeTag CellTypeAnalyzer::eval_div(AstNode *node)
{
  TypeTag a = eval(arithChild(node, 0));
  TypeTag b = eval(arithChild(node, 1));
  bool scalarB = b.isF() || b.isBool();
  if ((a.isF() || a.isBool()) && scalarB) return typeF;
  if ((a.isMat() || a.isCMat()) && scalarB) return a;
  return setError();
}

ValSuite NodeEmitter::emit_div()
{
  return runSigTable(*this, divSigRows());
}

std::string AstHelp::help_div(AstNode *)
{
  return "Usage:\n  F|CF|vec|mat / F\n  CF / CF";
}

TypeTag CellTypeAnalyzer::eval_compdiv(AstNode *node)
{
  TypeTag a = eval(arithChild(node, 0));
  TypeTag b = eval(arithChild(node, 1));
  if (a == b) return a;
  return setError();
}

ValSuite NodeEmitter::emit_compdiv()
{
  return runSigTable(*this, compdivSigRows());
}

std::string AstHelp::help_compdiv(AstNode *)
{
  return "Usage:\n  T ./ T";
}
