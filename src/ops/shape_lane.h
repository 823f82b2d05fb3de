#pragma once
// The whole-lane shape, for operations that read and write one lane's value as a whole (products,
// rotations, scales, gathers): an element is a stateless functor with
//   void fwd(LaneRefs const &) const    writes the result from the arguments (also used by folds)
//   void grad(GradRefs const &) const   adds into the argument gradients, reading values only
// Gradients are added where they lie, so an argument given twice (x * x through one local name) receives
// both contributions. An element may fix its lane strides (result first) as
// `static constexpr uint32_t strides[]`, which gives the lane loop constant steps.
#include <array>
#include <cstdint>
#include <initializer_list>

#include "ops/shape_common.h"

namespace kshape {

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
    uint8_t *r0 = pad.data() + r.ofsFor<N>();
    LaneRefs L;
    L.rt = r.type;
    std::array<uint8_t const *, NA> a0;
    for (int k = 0; k < NA; k++) {
      L.at[size_t(k)] = a[size_t(k)].type;
      a0[size_t(k)] = pad.data() + a[size_t(k)].template ofsFor<N>();
    }
    uint32_t rs;
    if constexpr (HasLaneStrides<Elem>) {
      rs = Elem::strides[0];
      for (int i = 0; i < n; i++) {
        L.r = r0 + uint32_t(i) * Elem::strides[0];
        for (int k = 0; k < NA; k++) L.a[size_t(k)] = a0[size_t(k)] + uint32_t(i) * Elem::strides[size_t(k) + 1];
        fn.fwd(L);
      }
    }
    else {
      rs = batchStride(r.type);
      std::array<uint32_t, NA> as;
      for (int k = 0; k < NA; k++) as[size_t(k)] = batchStride(a[size_t(k)].type);
      for (int i = 0; i < n; i++) {
        L.r = r0 + uint32_t(i) * rs;
        for (int k = 0; k < NA; k++) L.a[size_t(k)] = a0[size_t(k)] + uint32_t(i) * as[size_t(k)];
        fn.fwd(L);
      }
    }
    if constexpr (P == LanePolicy::activeZero)
      if (n < N) zeroInactiveLanes<N>(Lanes{reinterpret_cast<char *>(r0), rs}, n, allocSize(r.type));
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
void foldLaneWith(CompileState &st, Elem const &fn, ValSuite const &r, ValSuite const *args, int na)
{
  LaneRefs L;
  L.r = st.constPtr(r);
  L.rt = r.type;
  for (int k = 0; k < na; k++) {
    L.a[size_t(k)] = st.constPtr(args[k]);
    L.at[size_t(k)] = args[k].type;
  }
  fn.fwd(L);
}

// The fold of a stateless Elem.
template <typename Elem, int NA>
void foldLane(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  foldLaneWith(st, Elem{}, r, args, NA);
}

// Appends the forward kernel of an element instance over pad arguments.
template <LanePolicy P, typename Elem, int NA>
void emitLaneFwdWith(CompileState &st, Elem const &fn, ValSuite const &r, ValSuite const *args)
{
  LaneFwd<P, Elem, NA> k{fn, r, {}};
  for (int i = 0; i < NA; i++) k.a[size_t(i)] = args[i];
  st.evalop(k);
}

// Appends the gradient kernel of an element instance over pad arguments.
template <LanePolicy P, typename Elem, int NA>
void emitLaneGradWith(CompileState &st, Elem const &fn, ValSuite const &r, ValSuite const *args)
{
  LaneGrad<P, Elem, NA> k{fn, r, {}};
  for (int i = 0; i < NA; i++) k.a[size_t(i)] = args[i];
  st.gradop(k);
}

// The same for a stateless Elem, as row callbacks.
template <LanePolicy P, typename Elem, int NA>
void emitLaneFwd(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  emitLaneFwdWith<P, Elem, NA>(st, Elem{}, r, args);
}
template <LanePolicy P, typename Elem, int NA>
void emitLaneGrad(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  emitLaneGradWith<P, Elem, NA>(st, Elem{}, r, args);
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

} // namespace kshape
