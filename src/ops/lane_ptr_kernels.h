#pragma once
// The whole-lane kernel shape under the names the matrix family still uses; the templates live in
// ops/kernel_shapes.h.
#include <initializer_list>

#include "ops/kernel_shapes.h"

using kshape::GradRefs;
using kshape::LaneRefs;

// Most arguments a pointer kernel takes.
inline constexpr int maxPtrArgs = kshape::maxLaneArgs;

template <LanePolicy P, typename Elem, int NA>
using PtrFwdKernel = kshape::LaneFwd<P, Elem, NA>;
template <LanePolicy P, typename Elem, int NA>
using PtrGradKernel = kshape::LaneGrad<P, Elem, NA>;

// A constant signature row folding Elem over NA arguments.
template <typename Elem, int NA>
SigRow ptrConstRow(std::initializer_list<TypeTag> types, TypeTag result)
{
  return kshape::laneConstRow<Elem, NA>(types, result);
}

// A pad signature row of Elem under policy P, with its gradient kernel when Grad.
template <LanePolicy P, typename Elem, int NA, bool Grad = true>
SigRow ptrPadRow(std::initializer_list<TypeTag> types, TypeTag result)
{
  return kshape::lanePadRow<P, Elem, NA, Grad>(types, result);
}
