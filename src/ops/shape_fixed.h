#pragma once
// The fixed-size shape: NE elements per lane (vec2 ... mat4), NE known to the compiler; the active lanes
// are computed, the others get zeros.
#include <utility>

#include "ops/shape_elementwise.h"

namespace kshape {

// NE elements (vec2 ... mat4) of the active lanes; bit j of Shared makes argument j one F per lane.
template <uint32_t NE, uint32_t Shared = 0>
using FixedWalk = ElemWalk<Shape::fixed, LanePolicy::activeZero, NE, Shared>;

// Appends, for each fixed shape, its constant row (when WithConst) and then its pad row, of an
// element-wise binary operation Op over two operands of that shape.
template <class Op, bool WithConst, class Out>
void addFixedRows(Out &rows)
{
  auto one = [&]<uint32_t NE>(TypeTag t) {
    if constexpr (WithConst) rows.push_back(binConstRow<Op, float, float, float>(t, t, t));
    rows.push_back(binPadRow<Op, float, float, float, Shape::fixed, NE>(t, t, t));
  };
  one.template operator()<2>(typeVec2);
  one.template operator()<3>(typeVec3);
  one.template operator()<4>(typeVec4);
  one.template operator()<4>(typeMat2);
  one.template operator()<9>(typeMat3);
  one.template operator()<16>(typeMat4);
}

// The element-wise rows of Op over NA real arguments of one fixed type t (NE elements), the result t too:
// the constant row, and the pad row with its gradient kernel when Grad.
template <class Op, uint32_t NE, int NA>
SigRow fixedConstRow(TypeTag t)
{
  static_assert(NA >= 1 && NA <= 3);
  if constexpr (NA == 1) return elemConstRow<Op, FixedWalk<NE>, float, float>({t}, t);
  else if constexpr (NA == 2) return elemConstRow<Op, FixedWalk<NE>, float, float, float>({t, t}, t);
  else return elemConstRow<Op, FixedWalk<NE>, float, float, float, float>({t, t, t}, t);
}
template <class Op, uint32_t NE, int NA, bool Grad>
SigRow fixedPadRow(TypeTag t)
{
  static_assert(NA >= 1 && NA <= 3);
  if constexpr (NA == 1) return elemPadRow<Op, FixedWalk<NE>, Grad, float, float>({t}, t);
  else if constexpr (NA == 2) return elemPadRow<Op, FixedWalk<NE>, Grad, float, float, float>({t, t}, t);
  else return elemPadRow<Op, FixedWalk<NE>, Grad, float, float, float, float>({t, t, t}, t);
}

// Appends, for vec2..vec4 (and mat2..mat4 when Mats), a constant row when Const, then a pad row (with
// its gradient when Grad), of the element-wise Op over NA arguments of that shape.
template <class Op, bool Const, bool Mats, bool Grad, int NA, class Out>
void addFixedElemRows(Out &rows)
{
  auto one = [&]<uint32_t NE>(TypeTag t) {
    if constexpr (Const) rows.push_back(fixedConstRow<Op, NE, NA>(t));
    rows.push_back(fixedPadRow<Op, NE, NA, Grad>(t));
  };
  one.template operator()<2>(typeVec2);
  one.template operator()<3>(typeVec3);
  one.template operator()<4>(typeVec4);
  if constexpr (Mats) {
    one.template operator()<4>(typeMat2);
    one.template operator()<9>(typeMat3);
    one.template operator()<16>(typeMat4);
  }
}

} // namespace kshape
