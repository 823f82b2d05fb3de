#pragma once
// The element-wise kernels: one element function applied to every element of its arguments, on any of
// the element-wise shapes (scalar, fixed size, run-time size, broadcast; the row groups of each are in
// ops/shape_scalar.h, shape_fixed.h, shape_sized.h and shape_bcast.h).
//
// An operation is an element function, a struct of static functions written once per element type
// (float, or Cf for complex values and the elements of complex vectors and matrices):
//   f(a...) -> r                 the value of one element, one to three arguments
//   g(dr, r, a..., da &...)      adds this element's share of the result's gradient dr into each
//                                argument's gradient da (the result r given too, as tanh and exp use it)
// (g only for rows with a gradient). da has its argument's type: a real argument of a complex result
// takes the real part of its share (shareFor). Gradients carry no conjugate: a complex argument's
// gradient grows by dr times the derivative.
//
// Binary and unary rows (binPadRow, unPadRow: the operators) hand g each argument's gradient element in
// place, element after element, and take two optional members: bcast(b) transforms a broadcast scalar
// operand once per lane (the divisor's reciprocal), and `using Tail = ...` gives the last element of an
// odd count its own element function. Rows of one to three arguments (elemPadRow, over an ElemWalk)
// collect an element-wise argument's share from zero and add it after its element (the run-time size
// adds in place), and a shared argument's shares over the lane, added once.
//
// The templates own everything else: the lane loops for widths 1, 4 and 8, which lanes are computed
// (scalar shapes every lane, sized shapes the active lanes), the zeros written over inactive lanes,
// folds of constants (the kernels' own lane function, so a fold equals the kernel bit for bit), and the
// signature rows that carry the kernels.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ops/shape_common.h"

namespace kshape {

// Operations whose divisor goes through bcast once per lane.
template <class Op>
concept HasBcast = requires(float b) { Op::bcast(b); };
// Operations whose last element of an odd count is done by Op::Tail.
template <class Op>
concept HasTail = requires { typename Op::Tail; };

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
  else if constexpr (NE > 0) {
    // A fixed size: the elements unrolled (and so done four at a time where Op allows).
#pragma GCC unroll 16
    for (uint32_t k = 0; k < NE; k++) store(rp, k, binElem<Op, TA, TB>(ap, bp, k, k, NE));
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

// Gradient over n elements (NE when fixed) of lanes below `lanes`: reads dr from the gradient pad and r,
// a, b from the value pad, and hands Op::g the elements of ga and gb in place, element by element. With
// Bcast b and gb are one scalar per lane.
template <class Op, class TR, class TA, class TB, uint32_t NE, bool Bcast>
inline void gradLanes(Lanes dr, Lanes r, Lanes a, Lanes b, Lanes ga, Lanes gb, uint32_t n, int lanes)
{
  uint32_t const ne = NE ? NE : n;
  for (int i = 0; i < lanes; i++) {
    float const *drp = dr.lane(i);
    float const *rp = r.lane(i);
    float const *ap = a.lane(i);
    float const *bp = b.lane(i);
    float *gap = ga.lane(i);
    float *gbp = gb.lane(i);
    for (uint32_t k = 0; k < ne; k++) {
      uint32_t kb = Bcast ? 0 : k;
      TR const d = load<TR>(drp, k), rv = load<TR>(rp, k);
      TA const av = load<TA>(ap, k);
      TB const bv = load<TB>(bp, kb);
      if constexpr (HasTail<Op>) {
        if ((ne & 1) && k == ne - 1) {
          Op::Tail::g(d, rv, av, bv, elemAt<TA>(gap, k), elemAt<TB>(gbp, kb));
          continue;
        }
      }
      Op::g(d, rv, av, bv, elemAt<TA>(gap, k), elemAt<TB>(gbp, kb));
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
  if constexpr (NE > 0) {
#pragma GCC unroll 16
    for (uint32_t k = 0; k < NE; k++) store(rp, k, Op::f(load<T>(ap, k)));
  }
  else {
    for (uint32_t k = 0; k < ne; k++) store(rp, k, Op::f(load<T>(ap, k)));
  }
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

// Unary gradient over n elements (NE when fixed) of lanes below `lanes`, ga's elements in place.
template <class Op, class T, uint32_t NE>
inline void gradLanes1(Lanes dr, Lanes r, Lanes a, Lanes ga, uint32_t n, int lanes)
{
  uint32_t const ne = NE ? NE : n;
  for (int i = 0; i < lanes; i++) {
    float const *drp = dr.lane(i);
    float const *rp = r.lane(i);
    float const *ap = a.lane(i);
    float *gap = ga.lane(i);
    for (uint32_t k = 0; k < ne; k++) Op::g(load<T>(drp, k), load<T>(rp, k), load<T>(ap, k), elemAt<T>(gap, k));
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

// The scalar-shape forward r = Op(a, b) at width W: that width's pad offsets only.
template <class Op, class TR, class TA, class TB, int W>
struct alignas(8) ScalarBinAt {
  uint32_t r, a, b;

  // The same record with the operands at `from` read at `to` instead.
  ScalarBinAt readingFrom(uint32_t from, uint32_t to) const
  {
    return {r, a == from ? to : a, b == from ? to : b};
  }

  void operator()(CpuState &, Pad &pad, BatchDef<W>) const
  {
    auto at = [&](uint32_t ofs) { return reinterpret_cast<float *>(pad.data() + ofs); };
    fwdScalarLanes<Op, TR, TA, TB, W>(at(r), at(a), at(b));
  }
  // Runs the record and gives the result's lanes as well (real operands and result).
  [[gnu::always_inline]] std::array<float, W> value(CpuState &, Pad &pad, BatchDef<W>) const
    requires(std::is_same_v<TR, float> && std::is_same_v<TA, float> && std::is_same_v<TB, float>)
  {
    auto at = [&](uint32_t ofs) { return reinterpret_cast<float *>(pad.data() + ofs); };
    float const *ap = at(a), *bp = at(b);
    std::array<float, W> x;
    for (int i = 0; i < W; i++) x[size_t(i)] = Op::f(ap[i], bp[i]);
    std::memcpy(at(r), x.data(), sizeof x);
    return x;
  }
};

// The scalar-shape forward r = Op(a) at width W.
template <class Op, class T, int W>
struct ScalarUnAt {
  uint32_t r, a;

  // The same record with the operand at `from` read at `to` instead.
  ScalarUnAt readingFrom(uint32_t from, uint32_t to) const { return {r, a == from ? to : a}; }

  void operator()(CpuState &, Pad &pad, BatchDef<W>) const
  {
    auto at = [&](uint32_t ofs) { return reinterpret_cast<float *>(pad.data() + ofs); };
    fwdScalarLanes1<Op, T, W>(at(r), at(a));
  }
};

// The fixed-size forward r = Op(a, b) over NE real elements at width W: that width's pad offsets and
// the lane strides, found once.
template <class Op, uint32_t NE, int W>
struct alignas(8) FixedBinAt {
  uint32_t r, a, b;
  uint32_t rs, as, bs;

  void operator()(CpuState &st, Pad &pad, BatchDef<W>) const
  {
    char *base = reinterpret_cast<char *>(pad.data());
    fwdGatedLanes<Op, float, float, float, W, NE, false>(Lanes{base + r, rs}, Lanes{base + a, as}, Lanes{base + b, bs},
                                                         NE, st.template activeLanes<W>());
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
  // The real fixed-size shape's record of width W.
  template <int W>
  FixedBinAt<Op, NE, W> forWidth() const
    requires(S == Shape::fixed && NE > 0 && std::is_same_v<TR, float> && std::is_same_v<TA, float> &&
             std::is_same_v<TB, float>)
  {
    return {r.ofsFor<W>(), a.ofsFor<W>(), b.ofsFor<W>(), batchStride(r.type), batchStride(a.type), batchStride(b.type)};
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

// Gradient kernel of r = Op(a, b): reads the result's gradient and the values of the result and operands.
template <class Op, class TR, class TA, class TB, Shape S, uint32_t NE>
struct BinGrad {
  ValSuite r, a, b;

  template <int N>
  void operator()(CpuState &st, Pad &vpad, Pad &gpad, BatchDef<N>) const
  {
    int lanes = S == Shape::scalar ? N : st.template activeLanes<N>();
    gradLanes<Op, TR, TA, TB, S == Shape::scalar ? 1 : NE, S == Shape::bcast>(
      padLanes<N>(gpad, r), padLanes<N>(vpad, r), padLanes<N>(vpad, a), padLanes<N>(vpad, b), padLanes<N>(gpad, a),
      padLanes<N>(gpad, b), elemCount(a.type), lanes);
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
    gradLanes1<Op, T, S == Shape::scalar ? 1 : NE>(padLanes<N>(gpad, r), padLanes<N>(vpad, r), padLanes<N>(vpad, a),
                                                   padLanes<N>(gpad, a), elemCount(a.type), lanes);
  }
};

// A binary row folded while compiling (both operands constant).
template <class Op, class TR, class TA, class TB, bool Bcast = false>
SigRow binConstRow(TypeTag ta, TypeTag tb, TypeTag result)
{
  SigRow row = sigRowOf({ta, tb}, ValScope::constant, result);
  row.fold = [](CompileState &st, ValSuite const &r, ValSuite const *args) {
    foldElems<Op, TR, TA, TB, Bcast>(constFloats(st, r), constFloats(st, args[0]), constFloats(st, args[1]),
                                     elemCount(r.type));
  };
  return row;
}

// A binary row with kernels; WithGrad appends the gradient kernel after the forward one.
template <class Op, class TR, class TA, class TB, Shape S, uint32_t NE = 0, bool WithGrad = true>
SigRow binPadRow(TypeTag ta, TypeTag tb, TypeTag result)
{
  SigRow row = sigRowOf({ta, tb}, ValScope::pad, result);
  row.fwd = [](CompileState &st, ValSuite const &r, ValSuite const *args) {
    st.evalop(BinFwd<Op, TR, TA, TB, S, NE>{r, args[0], args[1]});
  };
  if constexpr (WithGrad) {
    row.grad = [](CompileState &st, ValSuite const &r, ValSuite const *args) {
      st.gradop(BinGrad<Op, TR, TA, TB, S, NE>{r, args[0], args[1]});
    };
  }
  return row;
}

// A unary row folded while compiling.
template <class Op, class T>
SigRow unConstRow(TypeTag ta)
{
  SigRow row = sigRowOf({ta}, ValScope::constant, ta);
  row.fold = [](CompileState &st, ValSuite const &r, ValSuite const *args) {
    foldElems1<Op, T>(constFloats(st, r), constFloats(st, args[0]), elemCount(r.type));
  };
  return row;
}

// A unary row with kernels and a gradient kernel; general shapes take the operand's own type.
template <class Op, class T, Shape S, uint32_t NE = 0>
SigRow unPadRow(TypeTag ta)
{
  SigRow row = sigRowOf({ta}, ValScope::pad, ta);
  if constexpr (S == Shape::general) row.resultOf = firstType;
  row.fwd = [](CompileState &st, ValSuite const &r, ValSuite const *args) {
    st.evalop(UnFwd<Op, T, S, NE>{r, args[0]});
  };
  row.grad = [](CompileState &st, ValSuite const &r, ValSuite const *args) {
    st.gradop(UnGrad<Op, T, S, NE>{r, args[0]});
  };
  return row;
}

// ---- Rows of one to three arguments ----

// How a row of one to three arguments walks its lanes: the shape, the lane policy (every lane, or the
// active lanes with zeros over the others), the fixed element count (0: from the result type) and the
// shared arguments (bit j set: argument j is one F per lane that every element reads, as clamp's bounds).
template <Shape S, LanePolicy P = LanePolicy::activeZero, uint32_t NE = 0, uint32_t Shared = 0>
struct ElemWalk {
  static constexpr Shape shape = S;
  static constexpr LanePolicy policy = P;
  static constexpr uint32_t ne = NE;
  static constexpr uint32_t shared = Shared;
};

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
inline void addElem(float *p, Cf d)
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
void elemFold(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  std::array<float const *, sizeof...(A)> ap;
  for (size_t j = 0; j < sizeof...(A); j++) ap[j] = constFloats(st, args[j]);
  elemLane<Op, W, R, A...>(constFloats(st, r), ap, walkElems<W>(r.type), std::index_sequence_for<A...>{});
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
  row.fwd = [](CompileState &st, ValSuite const &r, ValSuite const *args) {
    ElemFwd<Op, W, R, A...> k{r, {}};
    for (size_t j = 0; j < sizeof...(A); j++) k.a[j] = args[j];
    st.evalop(k);
  };
  if constexpr (Grad) {
    row.grad = [](CompileState &st, ValSuite const &r, ValSuite const *args) {
      ElemGrad<Op, W, R, A...> k{r, {}};
      for (size_t j = 0; j < sizeof...(A); j++) k.a[j] = args[j];
      st.gradop(k);
    };
  }
  return row;
}

} // namespace kshape
