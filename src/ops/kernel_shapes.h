#pragma once
// Kernel templates by shape, shared by the element-wise operation families.
//
// An operation is an element function: a struct of static functions written once per element,
//   f(a, b) -> r                       the value of one element (float or Cx operands and result)
//   g(gr, a, b, float *ga, float *gb)  adds this element's share of the result's gradient gr into the
//                                      operands' gradients, ga first, then gb
// (unary: f(a), g(gr, a, float *ga)), with optional bcast(b) (a scalar operand transformed once per
// lane) and Tail (the element function of the last element of an odd count). Element functions of one
// to three arguments that see their result in the gradient have a block of their own below (ElemWalk).
//
// The templates below own everything else: the lane loops for widths 1, 4 and 8, which lanes are
// computed (scalar shapes every lane, sized shapes the active lanes), the zeros written over inactive
// lanes, folds of constants, and the signature rows that carry the kernels. Gradients carry no
// conjugate: a complex operand's gradient grows by gr times the derivative, a real operand of a
// complex result by the real part of that product.
#include <array>
#include <bit>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "compiler/compiled_sheet.h"
#include "compiler/sig_table.h"
#include "ops/step_state.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "runtime/val_suite.h"
#include "values/type_layout.h"

namespace kshape {

// One complex element as it lies in value memory: real part, then imaginary part.
struct Cx {
  float re, im;
};

// IEEE negation: the sign bit flipped, NaNs and zeros included.
inline float neg(float x)
{
  return std::bit_cast<float>(std::bit_cast<uint32_t>(x) ^ 0x80000000u);
}
// Both parts negated by their sign bits.
inline Cx neg(Cx x)
{
  return {neg(x.re), neg(x.im)};
}

// Element k of a value of n floats per element.
template <class T>
inline T load(float const *p, uint32_t k)
{
  if constexpr (std::is_same_v<T, float>) return p[k];
  else return T{p[2 * k], p[2 * k + 1]};
}
// Writes element k.
inline void store(float *p, uint32_t k, float v)
{
  p[k] = v;
}
inline void store(float *p, uint32_t k, Cx v)
{
  p[2 * k] = v.re;
  p[2 * k + 1] = v.im;
}
inline void store(float *p, uint32_t k, std::complex<float> v)
{
  p[2 * k] = v.real();
  p[2 * k + 1] = v.imag();
}
// Address of element k of a value whose elements are T.
template <class T>
inline float *elemPtr(float *p, uint32_t k)
{
  return p + (std::is_same_v<T, float> ? k : 2 * k);
}
// *p += v for a real or complex element; a complex v added into a real element gives its real part.
inline void addTo(float *p, float v)
{
  p[0] += v;
}
inline void addTo(float *p, Cx v)
{
  p[0] += v.re;
  p[1] += v.im;
}
// *p -= v, as addTo.
inline void subFrom(float *p, float v)
{
  p[0] -= v;
}
inline void subFrom(float *p, Cx v)
{
  p[0] -= v.re;
  p[1] -= v.im;
}
// The real part of a gradient share meant for a real operand.
inline float realPart(float v)
{
  return v;
}
inline float realPart(Cx v)
{
  return v.re;
}

// One value's lanes: lane 0's first float and the bytes from one lane to the next.
struct Lanes {
  char *base = nullptr;
  uint32_t stride = 0;
  // Lane i's first float.
  float *lane(int i) const { return reinterpret_cast<float *>(base + size_t(i) * stride); }
};

// The active count clamped to the width.
template <int N>
constexpr int activeCount(int nActive)
{
  return nActive < 0 ? 0 : nActive > N ? N : nActive;
}

// Writes `bytes` zero bytes at the start of every lane from `active` to the width: the one place where
// an inactive lane's result is written.
template <int N>
inline void zeroInactiveLanes(Lanes r, int active, size_t bytes)
{
  for (int i = activeCount<N>(active); i < N; i++) std::memset(r.lane(i), 0, bytes);
}

// Operations whose divisor goes through bcast once per lane.
template <class Op>
concept HasBcast = requires(float b) { Op::bcast(b); };
// Operations whose last element of an odd count is done by Op::Tail.
template <class Op>
concept HasTail = requires { typename Op::Tail; };

// Floats of one element of T.
template <class T>
inline constexpr uint32_t floatsOf = std::is_same_v<T, float> ? 1 : 2;

// One element of a binary operation over one lane: k of n, b's element kb.
template <class Op, class TA, class TB>
inline auto binElem(float const *ap, float const *bp, uint32_t k, uint32_t kb, uint32_t n)
{
  if constexpr (HasTail<Op>) {
    if ((n & 1) && k == n - 1) return Op::Tail::f(load<TA>(ap, k), load<TB>(bp, kb));
  }
  return Op::f(load<TA>(ap, k), load<TB>(bp, kb));
}

// Forward over every lane of the width, one element per lane, whatever the active count.
template <class Op, class TR, class TA, class TB, int N>
inline void fwdScalarLanes(float *__restrict r, float const *a, float const *b)
{
  for (int i = 0; i < N; i++)
    store(r + i * floatsOf<TR>, 0, Op::f(load<TA>(a + i * floatsOf<TA>, 0), load<TB>(b + i * floatsOf<TB>, 0)));
}

// One lane's n elements (NE when fixed) of r = Op(a, b); the result never overlaps the operands.
template <class Op, class TR, class TA, class TB, uint32_t NE, bool Bcast>
inline void laneElems(float *__restrict rp, float const *__restrict ap, float const *__restrict bp, uint32_t n)
{
  uint32_t const ne = NE ? NE : n;
  if constexpr (Bcast) {
    float bv = bp[0];
    if constexpr (HasBcast<Op>) bv = Op::bcast(bv);
    for (uint32_t k = 0; k < ne; k++) store(rp, k, Op::f(load<TA>(ap, k), bv));
  }
  else {
    for (uint32_t k = 0; k < ne; k++) store(rp, k, binElem<Op, TA, TB>(ap, bp, k, k, ne));
  }
}

// Forward over n elements (NE when fixed) of each active lane; other lanes get n zero elements. With
// Bcast the divisor b is one scalar per lane.
template <class Op, class TR, class TA, class TB, int N, uint32_t NE, bool Bcast>
inline void fwdGatedLanes(Lanes r, Lanes a, Lanes b, uint32_t n, int nActive)
{
  uint32_t const ne = NE ? NE : n;
  int const active = activeCount<N>(nActive);
  for (int i = 0; i < active; i++) laneElems<Op, TR, TA, TB, NE, Bcast>(r.lane(i), a.lane(i), b.lane(i), ne);
  zeroInactiveLanes<N>(r, active, size_t(ne) * sizeof(float) * floatsOf<TR>);
}

// Gradient over n elements (NE when fixed) of lanes below `lanes`: reads gr from the gradient pad and a, b
// from the value pad, adds into ga, then gb, element by element. With Bcast b and gb are one scalar per
// lane.
template <class Op, class TR, class TA, class TB, uint32_t NE, bool Bcast>
inline void gradLanes(Lanes gr, Lanes a, Lanes b, Lanes ga, Lanes gb, uint32_t n, int lanes)
{
  uint32_t const ne = NE ? NE : n;
  for (int i = 0; i < lanes; i++) {
    float const *grp = gr.lane(i);
    float const *ap = a.lane(i);
    float const *bp = b.lane(i);
    float *gap = ga.lane(i);
    float *gbp = gb.lane(i);
    for (uint32_t k = 0; k < ne; k++) {
      uint32_t kb = Bcast ? 0 : k;
      auto g = load<TR>(grp, k);
      auto av = load<TA>(ap, k);
      auto bv = load<TB>(bp, kb);
      if constexpr (HasTail<Op>) {
        if ((ne & 1) && k == ne - 1) {
          Op::Tail::g(g, av, bv, elemPtr<TA>(gap, k), elemPtr<TB>(gbp, kb));
          continue;
        }
      }
      Op::g(g, av, bv, elemPtr<TA>(gap, k), elemPtr<TB>(gbp, kb));
    }
  }
}

// Unary forward over every lane of the width, one element per lane.
template <class Op, class T, int N>
inline void fwdScalarLanes1(float *__restrict r, float const *a)
{
  for (int i = 0; i < N; i++) store(r + i * floatsOf<T>, 0, Op::f(load<T>(a + i * floatsOf<T>, 0)));
}

// One lane's n elements (NE when fixed) of r = Op(a).
template <class Op, class T, uint32_t NE>
inline void laneElems1(float *__restrict rp, float const *__restrict ap, uint32_t n)
{
  uint32_t const ne = NE ? NE : n;
  for (uint32_t k = 0; k < ne; k++) store(rp, k, Op::f(load<T>(ap, k)));
}

// Unary forward over n elements (NE when fixed) of each active lane; other lanes get n zero elements.
template <class Op, class T, int N, uint32_t NE>
inline void fwdGatedLanes1(Lanes r, Lanes a, uint32_t n, int nActive)
{
  uint32_t const ne = NE ? NE : n;
  int const active = activeCount<N>(nActive);
  for (int i = 0; i < active; i++) laneElems1<Op, T, NE>(r.lane(i), a.lane(i), ne);
  zeroInactiveLanes<N>(r, active, size_t(ne) * sizeof(float) * floatsOf<T>);
}

// Unary gradient over n elements (NE when fixed) of lanes below `lanes`.
template <class Op, class T, uint32_t NE>
inline void gradLanes1(Lanes gr, Lanes a, Lanes ga, uint32_t n, int lanes)
{
  uint32_t const ne = NE ? NE : n;
  for (int i = 0; i < lanes; i++) {
    float const *grp = gr.lane(i);
    float const *ap = a.lane(i);
    float *gap = ga.lane(i);
    for (uint32_t k = 0; k < ne; k++) Op::g(load<T>(grp, k), load<T>(ap, k), elemPtr<T>(gap, k));
  }
}

// The fold of a binary operation over n elements of constants (Bcast: b is one scalar).
template <class Op, class TR, class TA, class TB, bool Bcast>
inline void foldElems(float *r, float const *a, float const *b, uint32_t n)
{
  Lanes rl{reinterpret_cast<char *>(r), 0}, al{reinterpret_cast<char *>(const_cast<float *>(a)), 0},
    bl{reinterpret_cast<char *>(const_cast<float *>(b)), 0};
  fwdGatedLanes<Op, TR, TA, TB, 1, 0, Bcast>(rl, al, bl, n, 1);
}

// The fold of a unary operation over n elements of a constant.
template <class Op, class T>
inline void foldElems1(float *r, float const *a, uint32_t n)
{
  for (uint32_t k = 0; k < n; k++) store(r, k, Op::f(load<T>(a, k)));
}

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

// The scalar-shape forward r = Op(a, b) at width W: that width's pad offsets only.
template <class Op, class TR, class TA, class TB, int W>
struct alignas(8) ScalarBinAt {
  uint32_t r, a, b;

  void operator()(CpuState &, Pad &pad, BatchDef<W>) const
  {
    auto at = [&](uint32_t ofs) { return reinterpret_cast<float *>(pad.data() + ofs); };
    fwdScalarLanes<Op, TR, TA, TB, W>(at(r), at(a), at(b));
  }
};

// The scalar-shape forward r = Op(a) at width W.
template <class Op, class T, int W>
struct ScalarUnAt {
  uint32_t r, a;

  void operator()(CpuState &, Pad &pad, BatchDef<W>) const
  {
    auto at = [&](uint32_t ofs) { return reinterpret_cast<float *>(pad.data() + ofs); };
    fwdScalarLanes1<Op, T, W>(at(r), at(a));
  }
};

// Forward kernel r = Op(a, b).
template <class Op, class TR, class TA, class TB, Shape S, uint32_t NE>
struct BinFwd {
  ValSuite r, a, b;

  // The scalar shape's record of width W.
  template <int W>
  ScalarBinAt<Op, TR, TA, TB, W> forWidth() const
    requires(S == Shape::scalar)
  {
    return {r.ofsFor<W>(), a.ofsFor<W>(), b.ofsFor<W>()};
  }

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

  // The scalar shape's record of width W.
  template <int W>
  ScalarUnAt<Op, T, W> forWidth() const
    requires(S == Shape::scalar)
  {
    return {r.ofsFor<W>(), a.ofsFor<W>()};
  }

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

// A row over the given types in one scope, with a fixed result type; kernels and fold still to set.
inline SigRow sigRowOf(std::initializer_list<TypeTag> types, ValScope scope, TypeTag result)
{
  SigRow row;
  setSigTypes(row, types);
  row.scope = scope;
  row.result = result;
  return row;
}

// A binary row folded while compiling (both operands constant).
template <class Op, class TR, class TA, class TB, bool Bcast = false>
SigRow binConstRow(TypeTag ta, TypeTag tb, TypeTag result)
{
  SigRow row = sigRowOf({ta, tb}, ValScope::constant, result);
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
  SigRow row = sigRowOf({ta, tb}, ValScope::pad, result);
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
  SigRow row = sigRowOf({ta}, ValScope::constant, ta);
  row.fold = [](CompiledSheet &cs, ValSuite const &r, ValSuite const *args) {
    foldElems1<Op, T>(constFloats(cs, r), constFloats(cs, args[0]), elemCount(r.type));
  };
  return row;
}

// A unary row with kernels and a gradient kernel; general shapes take the operand's own type.
template <class Op, class T, Shape S, uint32_t NE = 0>
SigRow unPadRow(TypeTag ta)
{
  SigRow row = sigRowOf({ta}, ValScope::pad, ta);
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

// ==== Element functions of one to three arguments =======================================================
// For the element-function families (rounding, trigonometry, exponentials, activations, interpolation,
// complex parts, distributions, windows): a struct of static functions over one element,
//   f(a...) -> r                 the value (float or std::complex<float> arguments and result)
//   g(dr, r, a..., da &...)      adds the element's share of the result's gradient dr into da
// (g only for rows with a gradient). An ElemWalk says how a row walks its lanes: the shape (scalar,
// fixed or general), the lane policy (every lane, or the active lanes with zeros over the others), the
// fixed element count and the shared arguments (bit j set: argument j is one F per lane that every
// element reads, as clamp's bounds and lerp's t). An element-wise argument's gradient share is
// collected from zero and added to memory after its element, except in the general shape, which adds
// where the gradient lies; a shared argument's shares are collected over the lane and added once.

template <Shape S, LanePolicy P = LanePolicy::activeZero, uint32_t NE = 0, uint32_t Shared = 0>
struct ElemWalk {
  static constexpr Shape shape = S;
  static constexpr LanePolicy policy = P;
  static constexpr uint32_t ne = NE;
  static constexpr uint32_t shared = Shared;
};
// Every lane of the batch, one element per lane.
using EveryScalar = ElemWalk<Shape::scalar, LanePolicy::every>;
// The active lanes, one element each; zeros over the others.
using ActiveScalar = ElemWalk<Shape::scalar>;
// NE elements (vec2 ... mat4) of the active lanes.
template <uint32_t NE, uint32_t Shared = 0>
using FixedWalk = ElemWalk<Shape::fixed, LanePolicy::activeZero, NE, Shared>;
// rows x cols of the result's type, active lanes.
template <uint32_t Shared = 0>
using GeneralWalk = ElemWalk<Shape::general, LanePolicy::activeZero, 0, Shared>;

// True when argument J of walk W is shared by every element.
template <class W, size_t J>
inline constexpr bool sharedArg = ((W::shared >> J) & 1u) != 0;

// Element k of argument J: element 0 of a shared argument.
template <class W, size_t J>
constexpr uint32_t argElem(uint32_t k)
{
  return sharedArg<W, J> ? 0 : k;
}

// Elements per lane of a result of type rt.
template <class W>
inline uint32_t walkElems(TypeTag rt)
{
  if constexpr (W::shape == Shape::scalar) return 1;
  else if constexpr (W::ne != 0) return W::ne;
  else return elemCount(rt);
}

// Lane i of a value of element type T: the scalar shape's lanes lie one element apart.
template <class W, class T>
inline float *walkLane(Lanes l, int i)
{
  if constexpr (W::shape == Shape::scalar) return reinterpret_cast<float *>(l.base) + size_t(i) * floatsOf<T>;
  else return l.lane(i);
}

// The lanes that kernels of walk W compute.
template <class W, int N>
inline int walkLanes(CpuState &st)
{
  if constexpr (W::policy == LanePolicy::every) return N;
  else return activeCount<N>(st.template activeLanes<N>());
}

// One lane's ne elements of r = Op::f(a...).
template <class Op, class W, class R, class... A, size_t... J>
inline void elemLane(float *rp, std::array<float const *, sizeof...(A)> const &ap, uint32_t ne,
                     std::index_sequence<J...>)
{
  for (uint32_t k = 0; k < ne; k++) store(rp, k, Op::f(load<A>(ap[J], argElem<W, J>(k))...));
}

// *p += d, part by part.
inline void addElem(float *p, float d)
{
  p[0] += d;
}
inline void addElem(float *p, std::complex<float> d)
{
  p[0] += d.real();
  p[1] += d.imag();
}

// Where Op::g adds argument J's share of element k: the lane's collected share of a shared argument,
// the gradient itself in the general shape, else the element's share collected from zero.
template <class W, size_t J, class T>
inline T &shareOf(T &elem, T &lane, float *g, uint32_t k)
{
  if constexpr (sharedArg<W, J>) return lane;
  else if constexpr (W::shape == Shape::general) return *reinterpret_cast<T *>(elemPtr<T>(g, k));
  else return elem;
}
// Adds argument J's share of element k collected from zero.
template <class W, size_t J, class T>
inline void addShare(float *g, uint32_t k, T const &d)
{
  if constexpr (!sharedArg<W, J> && W::shape != Shape::general) addElem(elemPtr<T>(g, k), d);
}
// Adds a shared argument's share collected over the lane.
template <class W, size_t J, class T>
inline void addLaneShare(float *g, T const &d)
{
  if constexpr (sharedArg<W, J>) addElem(g, d);
}

// One lane's gradient: Op::g per element, from the result's gradient and value and the arguments.
template <class Op, class W, class R, class... A, size_t... J>
inline void gradElemLane(float const *grp, float const *rp, std::array<float const *, sizeof...(A)> const &ap,
                         std::array<float *, sizeof...(A)> const &gp, uint32_t ne, std::index_sequence<J...>)
{
  std::tuple<A...> lane{};
  for (uint32_t k = 0; k < ne; k++) {
    std::tuple<A...> elem{};
    Op::g(load<R>(grp, k), load<R>(rp, k), load<A>(ap[J], argElem<W, J>(k))...,
          shareOf<W, J>(std::get<J>(elem), std::get<J>(lane), gp[J], k)...);
    (addShare<W, J>(gp[J], k, std::get<J>(elem)), ...);
  }
  (addLaneShare<W, J>(gp[J], std::get<J>(lane)), ...);
}

// Forward kernel r = Op(a...) under walk W.
template <class Op, class W, class R, class... A>
struct ElemFwd {
  static constexpr size_t NA = sizeof...(A);
  ValSuite r;
  std::array<ValSuite, NA> a;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    Lanes const rl = padLanes<N>(pad, r);
    std::array<Lanes, NA> al;
    for (size_t j = 0; j < NA; j++) al[j] = padLanes<N>(pad, a[j]);
    uint32_t const ne = walkElems<W>(r.type);
    int const n = walkLanes<W, N>(st);
    for (int i = 0; i < n; i++) {
      std::array<float const *, NA> ap;
      [&]<size_t... J>(std::index_sequence<J...>) { ((ap[J] = walkLane<W, A>(al[J], i)), ...); }(std::index_sequence_for<A...>{});
      elemLane<Op, W, R, A...>(walkLane<W, R>(rl, i), ap, ne, std::index_sequence_for<A...>{});
    }
    if constexpr (W::policy == LanePolicy::activeZero) zeroInactiveLanes<N>(rl, n, allocSize(r.type));
  }
};

// Gradient kernel of r = Op(a...): the lanes the forward kernel computed.
template <class Op, class W, class R, class... A>
struct ElemGrad {
  static constexpr size_t NA = sizeof...(A);
  ValSuite r;
  std::array<ValSuite, NA> a;

  template <int N>
  void operator()(CpuState &st, Pad &vpad, Pad &gpad, BatchDef<N>) const
  {
    Lanes const grl = padLanes<N>(gpad, r), rl = padLanes<N>(vpad, r);
    std::array<Lanes, NA> al, gal;
    for (size_t j = 0; j < NA; j++) {
      al[j] = padLanes<N>(vpad, a[j]);
      gal[j] = padLanes<N>(gpad, a[j]);
    }
    uint32_t const ne = walkElems<W>(r.type);
    int const n = walkLanes<W, N>(st);
    for (int i = 0; i < n; i++) {
      std::array<float const *, NA> ap;
      std::array<float *, NA> gp;
      [&]<size_t... J>(std::index_sequence<J...>) {
        ((ap[J] = walkLane<W, A>(al[J], i)), ...);
        ((gp[J] = walkLane<W, A>(gal[J], i)), ...);
      }(std::index_sequence_for<A...>{});
      gradElemLane<Op, W, R, A...>(walkLane<W, R>(grl, i), walkLane<W, R>(rl, i), ap, gp, ne,
                                   std::index_sequence_for<A...>{});
    }
  }
};

// The fold of Op over constants: the forward kernel's lane function on one lane.
template <class Op, class W, class R, class... A>
void elemFold(CompiledSheet &cs, ValSuite const &r, ValSuite const *args)
{
  std::array<float const *, sizeof...(A)> ap;
  for (size_t j = 0; j < sizeof...(A); j++) ap[j] = constFloats(cs, args[j]);
  elemLane<Op, W, R, A...>(constFloats(cs, r), ap, walkElems<W>(r.type), std::index_sequence_for<A...>{});
}

// A constant row of Op over the argument types; a typeUndef result is the first argument's type.
template <class Op, class W, class R, class... A>
SigRow elemConstRow(std::initializer_list<TypeTag> types, TypeTag result)
{
  SigRow row = sigRowOf(types, ValScope::constant, result);
  if (result == typeUndef) row.resultOf = firstType;
  row.fold = &elemFold<Op, W, R, A...>;
  return row;
}

// A pad row of Op: its forward kernel and, when Grad, its gradient kernel.
template <class Op, class W, bool Grad, class R, class... A>
SigRow elemPadRow(std::initializer_list<TypeTag> types, TypeTag result)
{
  SigRow row = sigRowOf(types, ValScope::pad, result);
  if (result == typeUndef) row.resultOf = firstType;
  row.fwd = [](CompiledSheet &cs, ValSuite const &r, ValSuite const *args) {
    ElemFwd<Op, W, R, A...> k{r, {}};
    for (size_t j = 0; j < sizeof...(A); j++) k.a[j] = args[j];
    cs.evalop(k);
  };
  if constexpr (Grad) {
    row.grad = [](CompiledSheet &cs, ValSuite const &r, ValSuite const *args) {
      ElemGrad<Op, W, R, A...> k{r, {}};
      for (size_t j = 0; j < sizeof...(A); j++) k.a[j] = args[j];
      cs.gradop(k);
    };
  }
  return row;
}

// Appends, for vec2..vec4 (and mat2..mat4 when Mats), a constant row when Const, then a pad row (with
// its gradient when Grad), of the element-wise Op over NA arguments of that shape.
template <class Op, bool Const, bool Mats, bool Grad, int NA, class Out>
void addFixedElemRows(Out &rows)
{
  auto one = [&]<uint32_t NE>(TypeTag t) {
    [&]<size_t... J>(std::index_sequence<J...>) {
      if constexpr (Const) rows.push_back(elemConstRow<Op, FixedWalk<NE>, float, decltype(float(J))...>({(void(J), t)...}, t));
      rows.push_back(elemPadRow<Op, FixedWalk<NE>, Grad, float, decltype(float(J))...>({(void(J), t)...}, t));
    }(std::make_index_sequence<NA>{});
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

// The any-size rows of the unary element-wise Op: constant when Const, then pad (gradient when Grad).
template <class Op, bool Const, bool Grad, class Out>
void addAnyElemRows(Out &rows)
{
  if constexpr (Const) rows.push_back(elemConstRow<Op, GeneralWalk<>, float, float>({typeAnyMat}, typeUndef));
  rows.push_back(elemPadRow<Op, GeneralWalk<>, Grad, float, float>({typeAnyMat}, typeUndef));
}
// The type rule and emitter of the operation whose table is name##SigRows(): the rule is the table's
// match. For family files, which include the analyzer's and the emitter's headers.
#define KSHAPE_TABLED_OP(name)                                                                                 \
  TypeTag CellTypeAnalyzer::eval_##name(AstNode *node) { return sigTableRule(*this, node, name##SigRows()); } \
  ValSuite NodeEmitter::emit_##name() { return runSigTable(*this, name##SigRows()); }
// ==== end of the element functions ========================================================================

// ==== Whole-lane shape ==================================================================================
// For operations that read and write one lane's value as a whole (products, rotations, scales, gathers):
// an element is a stateless functor with
//   void fwd(LaneRefs const &) const    writes the result from the arguments (also used by folds)
//   void grad(GradRefs const &) const   adds into the argument gradients, reading values only
// Gradients are added where they lie, so an argument given twice (x * x through one local name) receives
// both contributions. An element may fix its lane strides (result first) as
// `static constexpr uint32_t strides[]`, which gives the lane loop constant steps.

// Most arguments a whole-lane kernel takes.
inline constexpr int maxLaneArgs = 4;

// One lane of a forward call: the result's and the arguments' bytes and types.
struct LaneRefs {
  uint8_t *r = nullptr;
  TypeTag rt;
  std::array<uint8_t const *, maxLaneArgs> a{};
  std::array<TypeTag, maxLaneArgs> at{};

  // Argument i as floats.
  float const *f(int i) const { return reinterpret_cast<float const *>(a[size_t(i)]); }
  // The result as floats.
  float *rf() const { return reinterpret_cast<float *>(r); }
};

// One lane of a gradient call: the result's gradient, argument values and argument gradients.
struct GradRefs {
  uint8_t const *gr = nullptr;
  uint8_t const *r = nullptr;
  TypeTag rt;
  std::array<uint8_t const *, maxLaneArgs> a{};
  std::array<uint8_t *, maxLaneArgs> ga{};
  std::array<TypeTag, maxLaneArgs> at{};

  // The result's gradient as floats.
  float const *gf() const { return reinterpret_cast<float const *>(gr); }
  // Argument i as floats.
  float const *f(int i) const { return reinterpret_cast<float const *>(a[size_t(i)]); }
  // Argument i's gradient as floats.
  float *gaf(int i) const { return reinterpret_cast<float *>(ga[size_t(i)]); }
};

// True when an element declares its lane strides (result first).
template <typename Elem>
concept HasLaneStrides = requires { Elem::strides[0]; };

// Forward kernel of Elem over NA pad arguments. Policy every computes all lanes; activeZero computes the
// active lanes and zeroes the result (not the lane padding) of the others; activeOnly leaves them.
template <LanePolicy P, typename Elem, int NA>
struct LaneFwd {
  [[no_unique_address]] Elem fn;
  ValSuite r;
  std::array<ValSuite, NA> a;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    int n = P == LanePolicy::every ? N : st.template activeLanes<N>();
    uint32_t rs = batchStride(r.type);
    uint8_t *r0 = pad.data() + r.ofsFor<N>();
    LaneRefs L;
    L.rt = r.type;
    std::array<uint8_t const *, NA> a0;
    std::array<uint32_t, NA> as;
    for (int k = 0; k < NA; k++) {
      L.at[size_t(k)] = a[size_t(k)].type;
      a0[size_t(k)] = pad.data() + a[size_t(k)].template ofsFor<N>();
      as[size_t(k)] = batchStride(a[size_t(k)].type);
    }
    if constexpr (HasLaneStrides<Elem>) {
      for (int i = 0; i < n; i++) {
        L.r = r0 + uint32_t(i) * Elem::strides[0];
        for (int k = 0; k < NA; k++) L.a[size_t(k)] = a0[size_t(k)] + uint32_t(i) * Elem::strides[size_t(k) + 1];
        fn.fwd(L);
      }
    }
    else {
      for (int i = 0; i < n; i++) {
        L.r = r0 + uint32_t(i) * rs;
        for (int k = 0; k < NA; k++) L.a[size_t(k)] = a0[size_t(k)] + uint32_t(i) * as[size_t(k)];
        fn.fwd(L);
      }
    }
    if constexpr (P == LanePolicy::activeZero) zeroInactiveLanes<N>(Lanes{reinterpret_cast<char *>(r0), rs}, n, allocSize(r.type));
  }
};

// Gradient kernel of Elem: every lane of the width (policy every) or the active lanes only.
template <LanePolicy P, typename Elem, int NA>
struct LaneGrad {
  [[no_unique_address]] Elem fn;
  ValSuite r;
  std::array<ValSuite, NA> a;

  template <int N>
  void operator()(CpuState &st, Pad &vpad, Pad &gpad, BatchDef<N>) const
  {
    int n = P == LanePolicy::every ? N : st.template activeLanes<N>();
    uint32_t rs = batchStride(r.type);
    GradRefs G;
    G.rt = r.type;
    for (int k = 0; k < NA; k++) G.at[size_t(k)] = a[size_t(k)].type;
    for (int i = 0; i < n; i++) {
      G.gr = gpad.data() + r.ofsFor<N>() + uint32_t(i) * rs;
      G.r = vpad.data() + r.ofsFor<N>() + uint32_t(i) * rs;
      for (int k = 0; k < NA; k++) {
        uint32_t o = a[size_t(k)].template ofsFor<N>() + uint32_t(i) * batchStride(a[size_t(k)].type);
        G.a[size_t(k)] = vpad.data() + o;
        G.ga[size_t(k)] = gpad.data() + o;
      }
      fn.grad(G);
    }
  }
};

// Folds an element instance over NA constant arguments into the constant result.
template <typename Elem>
void foldLaneWith(CompiledSheet &cs, Elem const &fn, ValSuite const &r, ValSuite const *args, int na)
{
  LaneRefs L;
  L.r = cs.constPtr(r);
  L.rt = r.type;
  for (int k = 0; k < na; k++) {
    L.a[size_t(k)] = cs.constPtr(args[k]);
    L.at[size_t(k)] = args[k].type;
  }
  fn.fwd(L);
}

// The fold of a stateless Elem.
template <typename Elem, int NA>
void foldLane(CompiledSheet &cs, ValSuite const &r, ValSuite const *args)
{
  foldLaneWith(cs, Elem{}, r, args, NA);
}

// Appends the forward kernel of an element instance over pad arguments.
template <LanePolicy P, typename Elem, int NA>
void emitLaneFwdWith(CompiledSheet &cs, Elem const &fn, ValSuite const &r, ValSuite const *args)
{
  LaneFwd<P, Elem, NA> k{fn, r, {}};
  for (int i = 0; i < NA; i++) k.a[size_t(i)] = args[i];
  cs.evalop(k);
}

// Appends the gradient kernel of an element instance over pad arguments.
template <LanePolicy P, typename Elem, int NA>
void emitLaneGradWith(CompiledSheet &cs, Elem const &fn, ValSuite const &r, ValSuite const *args)
{
  LaneGrad<P, Elem, NA> k{fn, r, {}};
  for (int i = 0; i < NA; i++) k.a[size_t(i)] = args[i];
  cs.gradop(k);
}

// The same for a stateless Elem, as row callbacks.
template <LanePolicy P, typename Elem, int NA>
void emitLaneFwd(CompiledSheet &cs, ValSuite const &r, ValSuite const *args)
{
  emitLaneFwdWith<P, Elem, NA>(cs, Elem{}, r, args);
}
template <LanePolicy P, typename Elem, int NA>
void emitLaneGrad(CompiledSheet &cs, ValSuite const &r, ValSuite const *args)
{
  emitLaneGradWith<P, Elem, NA>(cs, Elem{}, r, args);
}

// A constant row folding Elem over NA arguments.
template <typename Elem, int NA>
SigRow laneConstRow(std::initializer_list<TypeTag> types, TypeTag result)
{
  SigRow row = sigRowOf(types, ValScope::constant, result);
  row.fold = &foldLane<Elem, NA>;
  return row;
}

// A pad row: Elem's forward kernel under policy P and, when Grad, its gradient kernel (every lane for
// policy every, else the active lanes).
template <LanePolicy P, typename Elem, int NA, bool Grad = true>
SigRow lanePadRow(std::initializer_list<TypeTag> types, TypeTag result)
{
  SigRow row = sigRowOf(types, ValScope::pad, result);
  row.fwd = &emitLaneFwd<P, Elem, NA>;
  if constexpr (Grad) {
    constexpr LanePolicy GP = P == LanePolicy::every ? LanePolicy::every : LanePolicy::activeOnly;
    row.grad = &emitLaneGrad<GP, Elem, NA>;
  }
  return row;
}
// ==== end of the whole-lane shape ========================================================================

// ==== Gated lane walk ===================================================================================
// For kernels whose lane body is their own (casts, reshapes, clocks): the body runs for the lanes below
// the active count, and the result of every other lane gets `bytes` zero bytes.

// The lanes of a value in any pad of a batch-N layout.
template <int N, class PadT>
inline Lanes lanesOf(PadT &pad, ValSuite const &v)
{
  return Lanes{reinterpret_cast<char *>(pad.data() + v.template ofsFor<N>()), batchStride(v.type)};
}

// Zeros over lane i's result alone, as over an inactive lane's: for an active lane without a value.
inline void zeroLane(Lanes r, int i, size_t bytes)
{
  zeroInactiveLanes<1>(Lanes{reinterpret_cast<char *>(r.lane(i)), 0}, 0, bytes);
}

// lane(i) for each active lane i, zeros over the others' results.
template <int N, class F>
inline void eachActiveLane(Lanes r, int nActive, size_t bytes, F &&lane)
{
  int const active = activeCount<N>(nActive);
  for (int i = 0; i < active; i++) lane(i);
  zeroInactiveLanes<N>(r, active, bytes);
}
// ==== end of the gated lane walk =========================================================================

// ==== Stateful shape ====================================================================================
// For operations that keep values from one step to the next (filters, latches): a step is a functor
//   template <int NA, int K> void operator()(StepLane<NA, K> const &) const
// over one live lane, reading its arguments and the call site's K slots in the previous record (`was`)
// and writing every component of the slots in the current record (`keep`) and of the result (`put`).
// The row's nSlots tells the signature table to make the slots (values of the result's type) for the
// call site; the kernel gets them with the arguments.

// What a stateful step sees of one live lane: its tick, the sheet's dt, its argument values, the call
// site's slots in the previous record (read) and the current one (written), and its result.
template <int NA, int K>
struct StepLane {
  // The lane's step index, 0 on the first step of a run.
  int32_t tick;
  // The compiled sheet's step interval.
  float dt;
  // Number of components of the kept value and the result.
  uint32_t n;
  // The lane's argument values, the slots in the previous and current records, and the result.
  std::array<uint8_t const *, NA> in;
  std::array<uint8_t const *, K> prev;
  std::array<uint8_t *, K> cur;
  uint8_t *out;

  // Component c of argument j, as a float.
  float arg(int j, uint32_t c = 0) const { return reinterpret_cast<float const *>(in[j])[c]; }
  // Component c of slot k in the previous record.
  float was(int k, uint32_t c) const { return reinterpret_cast<float const *>(prev[k])[c]; }
  // Sets component c of slot k in the current record.
  void keep(int k, uint32_t c, float v) const { reinterpret_cast<float *>(cur[k])[c] = v; }
  // Sets component c of the result.
  void put(uint32_t c, float v) const { reinterpret_cast<float *>(out)[c] = v; }
  // Bool argument j: any non-zero byte is true.
  bool flag(int j) const { return in[j][0] != 0; }
  // Bool slot k in the previous record.
  bool wasFlag(int k) const { return prev[k][0] != 0; }
  // Sets bool slot k in the current record (0 or 1).
  void keepFlag(int k, bool v) const { cur[k][0] = v ? 1 : 0; }
  // Sets a bool result (0 or 1).
  void putFlag(bool v) const { out[0] = v ? 1 : 0; }
};

// Forward kernel of a stateful step: a lane that is not live (beyond the active count, without both
// records, or with records too small for the slots) gets a zero result and touches no record; a live
// lane runs Step. E fixes the component count (0: taken from the result type).
template <typename Step, int NA, int K, uint32_t E>
struct StateFwd {
  [[no_unique_address]] Step step;
  ValSuite r;
  std::array<ValSuite, NA> a;
  StateSlots<K> slots;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    int const live = activeCount<N>(st.template activeLanes<N>());
    float const dt = st.compiled->dt;
    Lanes const out = padLanes<N>(pad, r);
    size_t const bytes = allocSize(r.type);
    uint32_t const n = E ? E : stepComponents(r.type);
    std::array<Lanes, NA> in;
    for (int j = 0; j < NA; j++) in[size_t(j)] = padLanes<N>(pad, a[size_t(j)]);
    for (int i = 0; i < live; i++) {
      if (!slots.fit(st.prev[i], st.cur[i])) {
        zeroLane(out, i, bytes);
        continue;
      }
      StepLane<NA, K> L{st.tick[i], dt, n, {}, {}, {}, reinterpret_cast<uint8_t *>(out.lane(i))};
      for (int j = 0; j < NA; j++) L.in[size_t(j)] = reinterpret_cast<uint8_t const *>(in[size_t(j)].lane(i));
      for (int k = 0; k < K; k++) {
        L.prev[size_t(k)] = slots.template at<uint8_t>(static_cast<CellVals const *>(st.prev[i]), k);
        L.cur[size_t(k)] = slots.template at<uint8_t>(st.cur[i], k);
      }
      step(L);
    }
    zeroInactiveLanes<N>(out, live, bytes);
  }
};

// Appends StateFwd over the call site's slots.
template <typename Step, int NA, int K, uint32_t E>
void emitStateFwd(CompiledSheet &cs, ValSuite const &r, ValSuite const *args, BoxedRef const *slots, SlotOverflowFlag *flag)
{
  StateFwd<Step, NA, K, E> k{};
  k.r = r;
  for (int j = 0; j < NA; j++) k.a[size_t(j)] = args[j];
  k.slots = mkStateSlots<K>(slots, flag);
  cs.evalop(k);
}

// The type of the argument at index I.
template <int I>
TypeTag argType(std::span<ValSuite const> args)
{
  return args[I].type;
}

// A stateful row over the argument types (pad scope, never folded: constants are copied into the pad),
// with K slots and the kernel of Step; the result takes the type of argument ResultArg after conversion,
// or `result` when ResultArg is -1.
template <typename Step, int K, uint32_t E, int ResultArg, size_t NA>
SigRow stateRow(std::array<TypeTag, NA> const &types, TypeTag result = typeUndef)
{
  static_assert(K >= 1 && K <= maxStateSlots && NA <= maxSigArgs);
  SigRow row;
  row.nTypes = uint32_t(NA);
  for (size_t j = 0; j < NA; j++) row.types[j] = types[j];
  row.scope = ValScope::pad;
  row.result = result;
  if constexpr (ResultArg >= 0) row.resultOf = &argType<ResultArg>;
  row.nSlots = K;
  row.fwdState = &emitStateFwd<Step, int(NA), K, E>;
  return row;
}
// ==== end of the stateful shape ==========================================================================


} // namespace kshape

// ==== Gated lane walk with the result's own inactive value ===============================================
// For results whose inactive value is more than zero bytes (a behaviour's failed status): the lanes from
// the active count to the width get their zeros as in eachActiveLane, then `inactive(i)` completes each.
namespace kshape {

template <int N, class F, class G>
inline void eachActiveLaneThen(Lanes r, int nActive, size_t bytes, F &&lane, G &&inactive)
{
  eachActiveLane<N>(r, nActive, bytes, lane);
  for (int i = activeCount<N>(nActive); i < N; i++) inactive(i);
}

} // namespace kshape
// ==== end of the gated lane walk with the result's own inactive value ====================================

// ==== Store fusion of scalar kernels ====================================================================
// One-float scalar kernels join the store of their result and the scalar reference before them in one
// record (CompiledSheet::evalop, CellEmitter::setValue).
template <class Op, uint32_t NE>
struct StoreFusion<kshape::BinFwd<Op, float, float, float, kshape::Shape::scalar, NE>> {
  static constexpr uint32_t bytes = 4;
  static ValSuite const &result(kshape::BinFwd<Op, float, float, float, kshape::Shape::scalar, NE> const &k) { return k.r; }
};
template <class Op, uint32_t NE>
struct StoreFusion<kshape::UnFwd<Op, float, kshape::Shape::scalar, NE>> {
  static constexpr uint32_t bytes = 4;
  static ValSuite const &result(kshape::UnFwd<Op, float, kshape::Shape::scalar, NE> const &k) { return k.r; }
};
// ==== end of store fusion ================================================================================
