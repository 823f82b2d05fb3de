#include "ops/mul.h"

#include <complex>
#include <cstring>
#include <span>

#include "formula/ast_help.h"
#include "ops/kernel_shapes.h"
#include "ops/mul_param.h"
#include "ops/mul_transform.h"
#include "ops/product_elems.h"
#include "ops/product_lane_elems.h"
#include "compiler/cell_emitter.h"
#include "compiler/compiled_sheet.h"
#include "compiler/node_emitter.h"
#include "compiler/sig_table.h"
#include "compiler/type_analyzer.h"

namespace {

using namespace prodlane;
using kshape::binConstRow;
using kshape::binPadRow;

// ---- row helpers

TypeTag rightType(std::span<ValSuite const> a)
{
  return a[1].type;
}
TypeTag leftType(std::span<ValSuite const> a)
{
  return a[0].type;
}
TypeTag complexOfRight(std::span<ValSuite const> a)
{
  return typeCMat(a[1].type.rows(), a[1].type.cols());
}
bool innerAgrees(std::span<ValSuite const> a)
{
  return a[0].type.cols() == a[1].type.rows();
}
TypeTag realProduct(std::span<ValSuite const> a)
{
  return typeMat(a[0].type.rows(), a[1].type.cols());
}
TypeTag complexProduct(std::span<ValSuite const> a)
{
  return typeCMat(a[0].type.rows(), a[1].type.cols());
}
bool sameLengthVectors(std::span<ValSuite const> a)
{
  return a[0].type.cols() == 1 && a[1].type.cols() == 1 && a[0].type.rows() == a[1].type.rows();
}

constexpr LanePolicy zeroRest = LanePolicy::activeZero;

using kshape::Shape;

// A scalar times a scalar, any mix of F and CF, on the scalar lane shape, by the products' own
// arithmetic (the plain complex product); each operand's gradient share is summed from zero, then
// added into its gradient.
struct ScalarProd {
  template <class A, class B>
  static auto f(A a, B b)
  {
    return prod::scalarMul(a, b);
  }
  template <class R, class A, class B>
  static void g(R dr, R, A a, B b, A &da, B &db)
  {
    A sa{};
    B sb{};
    prod::scalarMulGrad(dr, a, b, sa, sb);
    da += sa;
    db += sb;
  }
};

// A fixed-size form: its constant row and its pad row.
template <typename Elem>
void addFolded(std::vector<SigRow> &rows, std::initializer_list<TypeTag> types, TypeTag result)
{
  rows.push_back(laneConstRow<Elem, 2>(types, result));
  rows.push_back(lanePadRow<zeroRest, Elem, 2>(types, result));
}

// The forms of `*` after the parameter path, in the order they are tried.
std::vector<SigRow> mkMulRows()
{
  std::vector<SigRow> rows;
  TypeTag const F = typeF, CF = typeCF, mat = typeAnyMat, cmat = typeAnyCMat;
  // 1-4: scalar products, every lane.
  rows.push_back(binConstRow<ScalarProd, float, float, float>(F, F, F));
  rows.push_back(binPadRow<ScalarProd, float, float, float, Shape::scalar>(F, F, F));
  rows.push_back(binPadRow<ScalarProd, Cf, float, Cf, Shape::scalar>(F, CF, CF));
  rows.push_back(binPadRow<ScalarProd, Cf, Cf, float, Shape::scalar>(CF, F, CF));
  rows.push_back(binPadRow<ScalarProd, Cf, Cf, Cf, Shape::scalar>(CF, CF, CF));
  // 5-10: F times a fixed size.
  addFolded<Scale<float, float, 2, true>>(rows, {F, typeVec2}, typeVec2);
  addFolded<Scale<float, float, 3, true>>(rows, {F, typeVec3}, typeVec3);
  addFolded<Scale<float, float, 4, true>>(rows, {F, typeVec4}, typeVec4);
  addFolded<Scale<float, float, 4, true>>(rows, {F, typeMat2}, typeMat2);
  addFolded<Scale<float, float, 9, true>>(rows, {F, typeMat3}, typeMat3);
  addFolded<Scale<float, float, 16, true>>(rows, {F, typeMat4}, typeMat4);
  // 11-14: scalar times any size.
  rows.push_back(withSizes(lanePadRow<zeroRest, Scale<float, float, 0, true>, 2>({F, mat}, F), nullptr, rightType));
  rows.push_back(withSizes(lanePadRow<zeroRest, Scale<float, Cf, 0, true>, 2>({F, cmat}, F), nullptr, rightType));
  rows.push_back(withSizes(lanePadRow<zeroRest, Scale<Cf, float, 0, true>, 2>({CF, mat}, F), nullptr, complexOfRight));
  rows.push_back(withSizes(lanePadRow<zeroRest, Scale<Cf, Cf, 0, true>, 2>({CF, cmat}, F), nullptr, rightType));
  // 15-20: a fixed size times F.
  addFolded<Scale<float, float, 2, false>>(rows, {typeVec2, F}, typeVec2);
  addFolded<Scale<float, float, 3, false>>(rows, {typeVec3, F}, typeVec3);
  addFolded<Scale<float, float, 4, false>>(rows, {typeVec4, F}, typeVec4);
  addFolded<Scale<float, float, 4, false>>(rows, {typeMat2, F}, typeMat2);
  addFolded<Scale<float, float, 9, false>>(rows, {typeMat3, F}, typeMat3);
  addFolded<Scale<float, float, 16, false>>(rows, {typeMat4, F}, typeMat4);
  // 21-23: any size times a scalar.
  rows.push_back(withSizes(lanePadRow<zeroRest, Scale<float, float, 0, false>, 2>({mat, F}, F), nullptr, leftType));
  rows.push_back(withSizes(lanePadRow<zeroRest, Scale<float, Cf, 0, false>, 2>({cmat, F}, F), nullptr, leftType));
  rows.push_back(withSizes(lanePadRow<zeroRest, Scale<Cf, Cf, 0, false>, 2>({cmat, CF}, F), nullptr, leftType));
  // 24-32: fixed-size dot, matrix-vector and matrix-matrix products.
  addFolded<DotFixedElem<2>>(rows, {typeVec2, typeVec2}, F);
  addFolded<DotFixedElem<3>>(rows, {typeVec3, typeVec3}, F);
  addFolded<DotFixedElem<4>>(rows, {typeVec4, typeVec4}, F);
  addFolded<MatVecFixedElem<2>>(rows, {typeMat2, typeVec2}, typeVec2);
  addFolded<MatMatFixedElem<2>>(rows, {typeMat2, typeMat2}, typeMat2);
  addFolded<MatVecFixedElem<3>>(rows, {typeMat3, typeVec3}, typeVec3);
  addFolded<MatMatFixedElem<3>>(rows, {typeMat3, typeMat3}, typeMat3);
  addFolded<MatVecFixedElem<4>>(rows, {typeMat4, typeVec4}, typeVec4);
  addFolded<MatMatFixedElem<4>>(rows, {typeMat4, typeMat4}, typeMat4);
  // 33-34: transforms of drawings and frames.
  appendTransformRows(rows);
  // 35-38: run-time sized matrix products.
  rows.push_back(withSizes(lanePadRow<zeroRest, MatMatDynElem<float, float>, 2>({mat, mat}, F), innerAgrees, realProduct));
  rows.push_back(withSizes(lanePadRow<zeroRest, MatMatDynElem<Cf, Cf>, 2>({cmat, cmat}, F), innerAgrees, complexProduct));
  rows.push_back(withSizes(lanePadRow<zeroRest, MatMatDynElem<float, Cf>, 2>({mat, cmat}, F), innerAgrees, complexProduct));
  rows.push_back(withSizes(lanePadRow<zeroRest, MatMatDynElem<Cf, float>, 2>({cmat, mat}, F), innerAgrees, complexProduct));
  // 39-40: run-time sized dot products.
  rows.push_back(withSizes(lanePadRow<zeroRest, DotRealDynElem, 2>({typeAnyVec, typeAnyVec}, F), sameLengthVectors, nullptr));
  rows.push_back(withSizes(lanePadRow<zeroRest, DotComplexDynElem, 2>({typeAnyCVec, typeAnyCVec}, CF), sameLengthVectors, nullptr));
  return rows;
}

std::vector<SigRow> const &mulRows()
{
  static std::vector<SigRow> const rows = mkMulRows();
  return rows;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_mul(AstNode *node)
{
  if (node->nch != 2) return setError();
  TypeTag l = eval(node->ch[0]);
  TypeTag r = eval(node->ch[1]);
  bool lF = l.isF() || l.isBool(), rF = r.isF() || r.isBool();
  if (lF && rF) return typeF;
  if (lF && r.isCF()) return typeCF;
  if (lF && r.isMat()) return r;
  if (l.isF() && r.isCMat()) return r;
  if (l.isCF() && (rF || r.isCF())) return typeCF;
  if (l.isCF() && r.isCMat()) return r;
  if (l.isMat() && rF) return l;
  if (l.isCMat() && (r.isF() || r.isCF())) return l;
  // Two column vectors of one element are a 1x1 matrix product, as the emitter takes them.
  if (l.isVec() && r.isVec() && l.rows() == r.rows() && l.rows() > 1) return typeF;
  if (l.isCVec() && r.isCVec() && l.rows() == r.rows() && l.rows() > 1) return typeCF;
  if (l.isMat() && r.isMat()) return typeMat(l.rows(), r.cols());
  if ((l.isMat() || l.isCMat()) && (r.isMat() || r.isCMat())) return typeCMat(l.rows(), r.cols());
  if (l == typeMat4 && (r.isDrawOp() || r.isVideoFrame())) return r;
  return setError();
}

ValSuite NodeEmitter::emit_mul()
{
  ValSuite out;
  if (emitParamProduct(*this, out)) return out;
  return runSigTable(*this, mulRows());
}

std::string AstHelp::help_mul(AstNode *)
{
  return "Usage:\n"
         "  F|CF * F|CF\n"
         "  F|CF * vec|cvec|mat|cmat\n"
         "  vec|cvec|mat|cmat * F|CF\n"
         "  mat4 * DrawOp -- adds a DrawOpTransform node\n"
         "  mat4 * VideoFrame -- premultiplies the transformation matrix";
}
