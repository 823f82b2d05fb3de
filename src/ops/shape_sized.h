#pragma once
// The run-time size shape: rows x cols elements of the row's captured type, sizes known when the sheet
// compiles; the active lanes are computed, the others get zeros. Gradients are added in place.
#include "ops/shape_elementwise.h"

namespace kshape {

// rows x cols of the result's type, active lanes; bit j of Shared makes argument j one F per lane.
template <uint32_t Shared = 0>
using GeneralWalk = ElemWalk<Shape::general, LanePolicy::activeZero, 0, Shared>;

// A general-shape row: the operands' rows and columns must agree; the result type from resultOf.
template <class Op, class TR, class TA, class TB>
SigRow binGeneralRow(TypeTag ta, TypeTag tb, TypeTag (*resultOf)(std::span<ValSuite const>))
{
  return withSizes(binPadRow<Op, TR, TA, TB, Shape::general>(ta, tb, typeUndef), sameSize, resultOf);
}

// The any-size rows of the unary element-wise Op: constant when Const, then pad (gradient when Grad).
template <class Op, bool Const, bool Grad, class Out>
void addAnyElemRows(Out &rows)
{
  if constexpr (Const) rows.push_back(elemConstRow<Op, GeneralWalk<>, float, float>({typeAnyMat}, typeUndef));
  rows.push_back(elemPadRow<Op, GeneralWalk<>, Grad, float, float>({typeAnyMat}, typeUndef));
}

} // namespace kshape
