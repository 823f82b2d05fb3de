/*
 * Adds the forms with sizes fixed at compile time: the dot products, then matrix by vector and
 * matrix by matrix for sizes 2 to 4. Each row uses one size for both operands, so mat3 by vec2 has
 * none here.
 */
#include <complex>

#include "ops/mul_rows.h"
#include "ops/product_lane_elems.h"

void mulrows::appendFixedRows(std::vector<SigRow> &rows)
{
  using namespace prodlane;
  TypeTag const F = typeF;
  addFolded<DotFixedElem<2>>(rows, {typeVec2, typeVec2}, F);
  addFolded<DotFixedElem<3>>(rows, {typeVec3, typeVec3}, F);
  addFolded<DotFixedElem<4>>(rows, {typeVec4, typeVec4}, F);
  addFolded<MatVecFixedElem<2>>(rows, {typeMat2, typeVec2}, typeVec2);
  addFolded<MatMatFixedElem<2>>(rows, {typeMat2, typeMat2}, typeMat2);
  addFolded<MatVecFixedElem<3>>(rows, {typeMat3, typeVec3}, typeVec3);
  addFolded<MatMatFixedElem<3>>(rows, {typeMat3, typeMat3}, typeMat3);
  addFolded<MatVecFixedElem<4>>(rows, {typeMat4, typeVec4}, typeVec4);
  addFolded<MatMatFixedElem<4>>(rows, {typeMat4, typeMat4}, typeMat4);
}
