#pragma once
// The broadcast shape: a vector or matrix (NE elements, or rows x cols when NE is 0) over one F per lane
// that every element reads; the active lanes are computed, the others get zeros. An operator's element
// function may transform the scalar once per lane (bcast(b)); its gradient adds each element's share
// into the scalar's gradient in place.
#include "ops/shape_elementwise.h"

namespace kshape {

// The constant row of Op over a value of type t and one scalar, the result t.
template <class Op>
SigRow bcastConstRow(TypeTag t)
{
  return binConstRow<Op, float, float, float, true>(t, typeF, t);
}
// The pad row of Op over a value of type t (NE elements; 0: any size, typeAnyMat, the result the value's
// type) and one scalar, with its gradient kernel when Grad.
template <class Op, uint32_t NE, bool Grad = true>
SigRow bcastPadRow(TypeTag t)
{
  SigRow row = binPadRow<Op, float, float, float, Shape::bcast, NE, Grad>(t, typeF, NE ? t : typeUndef);
  if constexpr (NE == 0) row.resultOf = firstType;
  return row;
}

} // namespace kshape
