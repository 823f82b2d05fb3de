/*
 * Adds the dot products of run-time sized vectors, real and complex, each guarded by a test of the
 * argument shapes.
 */
#include <complex>
#include <span>

#include "ops/mul_rows.h"
#include "ops/product_lane_elems.h"

namespace {

// The dot product pairs elements by index, so both lengths must agree.
bool sameLengthVectors(std::span<ValSuite const> a)
{
  return a[0].type.cols() == 1 && a[1].type.cols() == 1 && a[0].type.rows() == a[1].type.rows();
}

} // namespace

void mulrows::appendSizedDotRows(std::vector<SigRow> &rows)
{
  using namespace prodlane;
  TypeTag const F = typeF, CF = typeCF;
  rows.push_back(withSizes(lanePadRow<zeroRest, DotRealDynElem, 2>({typeAnyVec, typeAnyVec}, F), sameLengthVectors, nullptr));
  rows.push_back(withSizes(lanePadRow<zeroRest, DotComplexDynElem, 2>({typeAnyCVec, typeAnyCVec}, CF), sameLengthVectors, nullptr));
}
