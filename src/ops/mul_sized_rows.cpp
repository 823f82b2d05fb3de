/*
 * Lists the run-time sized matrix products, one pad row for each pairing of real and complex
 * operands, each with a check on the operand sizes and a function that derives the result type
 * from them.
 */
#include <complex>
#include <span>

#include "ops/mul_rows.h"
#include "ops/product_lane_elems.h"

namespace {

// A 2x3 times a 3x4 passes because 3 equals 3, and the product is then 2x4.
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

} // namespace

void mulrows::appendSizedRows(std::vector<SigRow> &rows)
{
  using namespace prodlane;
  TypeTag const F = typeF, mat = typeAnyMat, cmat = typeAnyCMat;
  rows.push_back(withSizes(lanePadRow<zeroRest, MatMatDynElem<float, float>, 2>({mat, mat}, F), innerAgrees, realProduct));
  rows.push_back(withSizes(lanePadRow<zeroRest, MatMatDynElem<Cf, Cf>, 2>({cmat, cmat}, F), innerAgrees, complexProduct));
  rows.push_back(withSizes(lanePadRow<zeroRest, MatMatDynElem<float, Cf>, 2>({mat, cmat}, F), innerAgrees, complexProduct));
  rows.push_back(withSizes(lanePadRow<zeroRest, MatMatDynElem<Cf, float>, 2>({cmat, mat}, F), innerAgrees, complexProduct));
}
