#pragma once
// The scalar shape: one F or CF per lane. Rows of the operators compute every lane of the batch; rows of
// one to three arguments walk every lane (EveryScalar) or the active lanes with zeros over the others
// (ActiveScalar). One-float scalar kernels of the operators have a record of one width (forWidth) and
// join the reference before them and the store after them in one record.
#include "ops/shape_elementwise.h"

namespace kshape {

// Every lane of the batch, one element per lane.
using EveryScalar = ElemWalk<Shape::scalar, LanePolicy::every>;
// The active lanes, one element each; zeros over the others.
using ActiveScalar = ElemWalk<Shape::scalar>;

// Appends the four scalar-pair rows (F F, F CF, CF F, CF CF) of Op in scope constant or pad.
template <class Op, bool Const, class Out>
void addScalarRows(Out &rows)
{
  if constexpr (Const) {
    rows.push_back(binConstRow<Op, float, float, float>(typeF, typeF, typeF));
    rows.push_back(binConstRow<Op, Cf, float, Cf>(typeF, typeCF, typeCF));
    rows.push_back(binConstRow<Op, Cf, Cf, float>(typeCF, typeF, typeCF));
    rows.push_back(binConstRow<Op, Cf, Cf, Cf>(typeCF, typeCF, typeCF));
  }
  else {
    rows.push_back(binPadRow<Op, float, float, float, Shape::scalar>(typeF, typeF, typeF));
    rows.push_back(binPadRow<Op, Cf, float, Cf, Shape::scalar>(typeF, typeCF, typeCF));
    rows.push_back(binPadRow<Op, Cf, Cf, float, Shape::scalar>(typeCF, typeF, typeCF));
    rows.push_back(binPadRow<Op, Cf, Cf, Cf, Shape::scalar>(typeCF, typeCF, typeCF));
  }
}

} // namespace kshape

namespace kshape {

// The joinKind an element function declares (the scalar + - * rows; ops/scalar_join.h), else 0.
template <class Op>
inline constexpr uint32_t joinKindOfOp = [] {
  if constexpr (requires { Op::joinKind; }) return uint32_t(Op::joinKind);
  else return 0u;
}();

// Appends the scalar operation k as a step of a scalar program: the program appended last, or a new one
// taking in the references or the read appended just before k; false when k is not such a step
// (ops/scalar_join.h).
template <class Op>
bool joinScalar(CompileState &st, BinFwd<Op, float, float, float, Shape::scalar, 0> const &k);

} // namespace kshape

// One-float scalar kernels join the store of their result and the scalar reference before them in one
// record (CompileState::evalop, CellEmitter::setValue); those of + - and * are steps of scalar
// programs instead (kshape::joinScalar).
template <class Op, uint32_t NE>
struct StoreFusion<kshape::BinFwd<Op, float, float, float, kshape::Shape::scalar, NE>> {
  using Kernel = kshape::BinFwd<Op, float, float, float, kshape::Shape::scalar, NE>;
  static constexpr uint32_t bytes = 4;
  static constexpr uint32_t joinKind = NE == 0 ? kshape::joinKindOfOp<Op> : 0;
  static ValSuite const &result(Kernel const &k) { return k.r; }
  static bool join(CompileState &st, Kernel const &k)
    requires(NE == 0 && kshape::joinKindOfOp<Op> != 0)
  {
    return kshape::joinScalar<Op>(st, k);
  }
};
template <class Op, uint32_t NE>
struct StoreFusion<kshape::UnFwd<Op, float, kshape::Shape::scalar, NE>> {
  static constexpr uint32_t bytes = 4;
  static ValSuite const &result(kshape::UnFwd<Op, float, kshape::Shape::scalar, NE> const &k) { return k.r; }
};
