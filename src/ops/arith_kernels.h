#pragma once
// Kernels and signature rows of the element-wise operators, made from the element functions of
// arith_elem.h. Scalar kernels (F, CF) compute every lane of the batch; vector and matrix kernels
// compute the active lanes, write zeros over the elements of the others and never touch the bytes
// after a lane's last element. Gradient kernels add into the operands' gradients, left operand first.
#include <cstdint>
#include <span>

#include "ops/arith_elem.h"
#include "compiler/compiled_sheet.h"
#include "runtime/cpu_state.h"
#include "compiler/sig_table.h"
#include "values/type_layout.h"
#include "runtime/val_suite.h"

namespace arith {

// How a kernel walks its lanes and elements.
enum class Shape {
  scalar,  // one F or CF per lane, every lane of the batch
  fixed,   // NE elements per lane (vec2 ... mat4), active lanes
  general, // rows x cols of the captured type, active lanes
  bcast,   // a vector or matrix (NE elements, or rows x cols when NE is 0) over one F per lane, active lanes
};

// Elements of a value: rows x cols for vectors and matrices, 1 for scalars.
constexpr uint32_t elemCount(TypeTag t)
{
  return t.isSizedKind() ? t.nElem() : 1;
}

// The lanes of a pad value in a batch-N Pad.
template <int N>
inline Lanes padLanes(Pad &pad, ValSuite const &v)
{
  return Lanes{reinterpret_cast<char *>(pad.data() + v.ofsFor<N>()), batchStride(v.type)};
}
// The first float of a constant value.
inline float *constFloats(CompiledSheet &cs, ValSuite const &v)
{
  return reinterpret_cast<float *>(cs.constPtr(v));
}

// Forward kernel r = Op(a, b).
template <class Op, class TR, class TA, class TB, Shape S, uint32_t NE>
struct BinFwd {
  ValSuite r, a, b;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    if constexpr (S == Shape::scalar) {
      fwdScalarLanes<Op, TR, TA, TB, N>(padLanes<N>(pad, r).lane(0), padLanes<N>(pad, a).lane(0), padLanes<N>(pad, b).lane(0));
    }
    else {
      fwdGatedLanes<Op, TR, TA, TB, N, NE, S == Shape::bcast>(padLanes<N>(pad, r), padLanes<N>(pad, a), padLanes<N>(pad, b),
                                                              elemCount(r.type), st.template activeLanes<N>());
    }
  }
};

// Gradient kernel of r = Op(a, b): reads the result's gradient and the operands' values.
template <class Op, class TR, class TA, class TB, Shape S, uint32_t NE>
struct BinGrad {
  ValSuite r, a, b;

  template <int N>
  void operator()(CpuState &st, Pad &vpad, Pad &gpad, BatchDef<N>) const
  {
    int lanes = S == Shape::scalar ? N : st.template activeLanes<N>();
    gradLanes<Op, TR, TA, TB, S == Shape::scalar ? 1 : NE, S == Shape::bcast>(
      padLanes<N>(gpad, r), padLanes<N>(vpad, a), padLanes<N>(vpad, b), padLanes<N>(gpad, a), padLanes<N>(gpad, b),
      elemCount(a.type), lanes);
  }
};

// Forward kernel r = Op(a).
template <class Op, class T, Shape S, uint32_t NE>
struct UnFwd {
  ValSuite r, a;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    if constexpr (S == Shape::scalar) fwdScalarLanes1<Op, T, N>(padLanes<N>(pad, r).lane(0), padLanes<N>(pad, a).lane(0));
    else fwdGatedLanes1<Op, T, N, NE>(padLanes<N>(pad, r), padLanes<N>(pad, a), elemCount(r.type), st.template activeLanes<N>());
  }
};

// Gradient kernel of r = Op(a).
template <class Op, class T, Shape S, uint32_t NE>
struct UnGrad {
  ValSuite r, a;

  template <int N>
  void operator()(CpuState &st, Pad &vpad, Pad &gpad, BatchDef<N>) const
  {
    int lanes = S == Shape::scalar ? N : st.template activeLanes<N>();
    gradLanes1<Op, T, S == Shape::scalar ? 1 : NE>(padLanes<N>(gpad, r), padLanes<N>(vpad, a), padLanes<N>(gpad, a),
                                                   elemCount(a.type), lanes);
  }
};

// True when the two arguments have equal rows and equal columns.
inline bool sameSize(std::span<ValSuite const> args)
{
  uint32_t u = args[0].type.bits ^ args[1].type.bits;
  return (u & 0x7ffc0000u) == 0 && (u & 0x3fff0u) == 0;
}
// The first argument's type.
inline TypeTag firstType(std::span<ValSuite const> args)
{
  return args[0].type;
}
// The second argument's type.
inline TypeTag secondType(std::span<ValSuite const> args)
{
  return args[1].type;
}
// The complex type of the first argument's rows and columns.
inline TypeTag complexOfFirst(std::span<ValSuite const> args)
{
  return TypeTag(TK_cmat, args[0].type.rows(), args[0].type.cols());
}

// A binary row folded while compiling (both operands constant).
template <class Op, class TR, class TA, class TB, bool Bcast = false>
SigRow binConstRow(TypeTag ta, TypeTag tb, TypeTag result)
{
  SigRow row;
  setSigTypes(row, {ta, tb});
  row.scope = ValScope::constant;
  row.result = result;
  row.fold = [](CompiledSheet &cs, ValSuite const &r, ValSuite const *args) {
    foldElems<Op, TR, TA, TB, Bcast>(constFloats(cs, r), constFloats(cs, args[0]), constFloats(cs, args[1]),
                                     elemCount(r.type));
  };
  return row;
}

// A binary row with kernels; WithGrad appends the gradient kernel after the forward one.
template <class Op, class TR, class TA, class TB, Shape S, uint32_t NE = 0, bool WithGrad = true>
SigRow binPadRow(TypeTag ta, TypeTag tb, TypeTag result)
{
  SigRow row;
  setSigTypes(row, {ta, tb});
  row.scope = ValScope::pad;
  row.result = result;
  row.fwd = [](CompiledSheet &cs, ValSuite const &r, ValSuite const *args) {
    cs.evalop(BinFwd<Op, TR, TA, TB, S, NE>{r, args[0], args[1]});
  };
  if constexpr (WithGrad) {
    row.grad = [](CompiledSheet &cs, ValSuite const &r, ValSuite const *args) {
      cs.gradop(BinGrad<Op, TR, TA, TB, S, NE>{r, args[0], args[1]});
    };
  }
  return row;
}

// A general-shape row: the operands' rows and columns must agree; the result type from resultOf.
template <class Op, class TR, class TA, class TB>
SigRow binGeneralRow(TypeTag ta, TypeTag tb, TypeTag (*resultOf)(std::span<ValSuite const>))
{
  return withSizes(binPadRow<Op, TR, TA, TB, Shape::general>(ta, tb, typeUndef), sameSize, resultOf);
}

// A unary row folded while compiling.
template <class Op, class T>
SigRow unConstRow(TypeTag ta)
{
  SigRow row;
  setSigTypes(row, {ta});
  row.scope = ValScope::constant;
  row.result = ta;
  row.fold = [](CompiledSheet &cs, ValSuite const &r, ValSuite const *args) {
    foldElems1<Op, T>(constFloats(cs, r), constFloats(cs, args[0]), elemCount(r.type));
  };
  return row;
}

// A unary row with kernels and a gradient kernel; general shapes take the operand's own type.
template <class Op, class T, Shape S, uint32_t NE = 0>
SigRow unPadRow(TypeTag ta)
{
  SigRow row;
  setSigTypes(row, {ta});
  row.scope = ValScope::pad;
  row.result = ta;
  if constexpr (S == Shape::general) row.resultOf = firstType;
  row.fwd = [](CompiledSheet &cs, ValSuite const &r, ValSuite const *args) {
    cs.evalop(UnFwd<Op, T, S, NE>{r, args[0]});
  };
  row.grad = [](CompiledSheet &cs, ValSuite const &r, ValSuite const *args) {
    cs.gradop(UnGrad<Op, T, S, NE>{r, args[0]});
  };
  return row;
}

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

// Appends the four scalar-pair rows (F F, F CF, CF F, CF CF) of Op in scope constant or pad.
template <class Op, bool Const, class Out>
void addScalarRows(Out &rows)
{
  if constexpr (Const) {
    rows.push_back(binConstRow<Op, float, float, float>(typeF, typeF, typeF));
    rows.push_back(binConstRow<Op, Cx, float, Cx>(typeF, typeCF, typeCF));
    rows.push_back(binConstRow<Op, Cx, Cx, float>(typeCF, typeF, typeCF));
    rows.push_back(binConstRow<Op, Cx, Cx, Cx>(typeCF, typeCF, typeCF));
  }
  else {
    rows.push_back(binPadRow<Op, float, float, float, Shape::scalar>(typeF, typeF, typeF));
    rows.push_back(binPadRow<Op, Cx, float, Cx, Shape::scalar>(typeF, typeCF, typeCF));
    rows.push_back(binPadRow<Op, Cx, Cx, float, Shape::scalar>(typeCF, typeF, typeCF));
    rows.push_back(binPadRow<Op, Cx, Cx, Cx, Shape::scalar>(typeCF, typeCF, typeCF));
  }
}

} // namespace arith

struct AstNode;
struct CellTypeAnalyzer;

// The type rule of + and -: identical types; CF with F or bool; a real and a complex vector or matrix of
// equal rows and columns give the complex type; anything else fails the cell's typing.
TypeTag arithSumType(CellTypeAnalyzer &ta, AstNode *node);
// Child i of a node, or null when it has fewer children.
AstNode *arithChild(AstNode *node, int i);
