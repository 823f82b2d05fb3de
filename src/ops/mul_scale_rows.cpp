/*
 * Builds the rows that multiply a scalar with a vector or matrix, the scalar on either side. Fixed
 * sizes name their result type outright and get a constant row besides the pad row; any-size forms
 * get a pad row alone, with a result type worked out from the operands. Rows are tried in the
 * order appended, so a fixed-size form comes before the any-size one for the same side.
 */
#include <complex>
#include <span>

#include "ops/mul_rows.h"
#include "ops/product_lane_elems.h"

namespace {

using namespace prodlane;
using mulrows::addFolded;
using mulrows::zeroRest;

TypeTag rightType(std::span<ValSuite const> a)
{
  return a[1].type;
}
TypeTag leftType(std::span<ValSuite const> a)
{
  return a[0].type;
}
// A complex scalar makes a real matrix complex, so CF times a 2x3 real matrix takes its size from
// the right operand but gives a 2x3 complex result.
TypeTag complexOfRight(std::span<ValSuite const> a)
{
  return typeCMat(a[1].type.rows(), a[1].type.cols());
}

} // namespace

void mulrows::appendScaleRows(std::vector<SigRow> &rows)
{
  TypeTag const F = typeF, CF = typeCF, mat = typeAnyMat, cmat = typeAnyCMat;
  // F times a fixed size.
  addFolded<Scale<float, float, 2, true>>(rows, {F, typeVec2}, typeVec2);
  addFolded<Scale<float, float, 3, true>>(rows, {F, typeVec3}, typeVec3);
  addFolded<Scale<float, float, 4, true>>(rows, {F, typeVec4}, typeVec4);
  // Scaling works element by element, so a mat2 shares the four-element form of a vec4.
  addFolded<Scale<float, float, 4, true>>(rows, {F, typeMat2}, typeMat2);
  addFolded<Scale<float, float, 9, true>>(rows, {F, typeMat3}, typeMat3);
  addFolded<Scale<float, float, 16, true>>(rows, {F, typeMat4}, typeMat4);
  // A scalar times any size.
  rows.push_back(withSizes(lanePadRow<zeroRest, Scale<float, float, 0, true>, 2>({F, mat}, F), nullptr, rightType));
  rows.push_back(withSizes(lanePadRow<zeroRest, Scale<float, Cf, 0, true>, 2>({F, cmat}, F), nullptr, rightType));
  rows.push_back(withSizes(lanePadRow<zeroRest, Scale<Cf, float, 0, true>, 2>({CF, mat}, F), nullptr, complexOfRight));
  rows.push_back(withSizes(lanePadRow<zeroRest, Scale<Cf, Cf, 0, true>, 2>({CF, cmat}, F), nullptr, rightType));
  // A fixed size times F.
  addFolded<Scale<float, float, 2, false>>(rows, {typeVec2, F}, typeVec2);
  addFolded<Scale<float, float, 3, false>>(rows, {typeVec3, F}, typeVec3);
  addFolded<Scale<float, float, 4, false>>(rows, {typeVec4, F}, typeVec4);
  addFolded<Scale<float, float, 4, false>>(rows, {typeMat2, F}, typeMat2);
  addFolded<Scale<float, float, 9, false>>(rows, {typeMat3, F}, typeMat3);
  addFolded<Scale<float, float, 16, false>>(rows, {typeMat4, F}, typeMat4);
  // Any size times a scalar.
  rows.push_back(withSizes(lanePadRow<zeroRest, Scale<float, float, 0, false>, 2>({mat, F}, F), nullptr, leftType));
  rows.push_back(withSizes(lanePadRow<zeroRest, Scale<float, Cf, 0, false>, 2>({cmat, F}, F), nullptr, leftType));
  rows.push_back(withSizes(lanePadRow<zeroRest, Scale<Cf, Cf, 0, false>, 2>({cmat, CF}, F), nullptr, leftType));
}
