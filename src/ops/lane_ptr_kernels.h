#pragma once
// Kernel templates over raw lane addresses, for element functions that read and add in place.
//
// An element is a stateless functor with
//   void fwd(LaneRefs const &) const    writes the result from the arguments (also used by folds)
//   void grad(GradRefs const &) const   adds into the argument gradients, reading values only
// Gradients are added where they lie, so an argument given twice (x * x through one local name)
// receives both contributions.
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>

#include "compiler/compiled_sheet.h"
#include "runtime/cpu_state.h"
#include "compiler/lane_kernels.h"
#include "compiler/sig_table.h"
#include "values/type_layout.h"
#include "runtime/val_suite.h"

// Most arguments a pointer kernel takes.
inline constexpr int maxPtrArgs = 4;

// One lane of a forward call: the result's and the arguments' bytes and types.
struct LaneRefs {
  uint8_t *r = nullptr;
  TypeTag rt;
  std::array<uint8_t const *, maxPtrArgs> a{};
  std::array<TypeTag, maxPtrArgs> at{};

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
  std::array<uint8_t const *, maxPtrArgs> a{};
  std::array<uint8_t *, maxPtrArgs> ga{};
  std::array<TypeTag, maxPtrArgs> at{};

  // The result's gradient as floats.
  float const *gf() const { return reinterpret_cast<float const *>(gr); }
  // Argument i as floats.
  float const *f(int i) const { return reinterpret_cast<float const *>(a[size_t(i)]); }
  // Argument i's gradient as floats.
  float *gaf(int i) const { return reinterpret_cast<float *>(ga[size_t(i)]); }
};

// True when an element declares its lane strides (result first) as `static constexpr uint32_t strides[]`.
template <typename Elem>
concept hasFixedStrides = requires { Elem::strides[0]; };

// Forward kernel of Elem over NA pad arguments. Policy every computes all lanes; activeZero zeroes the
// result's elements (not the lane padding) at lanes beyond the count; activeOnly leaves them.
template <LanePolicy P, typename Elem, int NA>
struct PtrFwdKernel {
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
    if constexpr (hasFixedStrides<Elem>) {
      // Lane strides built into the element: the lane loop has constant steps.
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
    if constexpr (P == LanePolicy::activeZero) {
      uint32_t bytes = allocSize(r.type);
      for (int i = n; i < N; i++) memset(r0 + uint32_t(i) * rs, 0, bytes);
    }
  }
};

// Gradient kernel of Elem: every lane of the width (policy every) or the active lanes only.
template <LanePolicy P, typename Elem, int NA>
struct PtrGradKernel {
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

// Folds Elem over constant arguments into the constant result.
template <typename Elem, int NA>
void foldPtr(CompiledSheet &cs, ValSuite const &r, ValSuite const *args)
{
  LaneRefs L;
  L.r = cs.constPtr(r);
  L.rt = r.type;
  for (int k = 0; k < NA; k++) {
    L.a[size_t(k)] = cs.constPtr(args[k]);
    L.at[size_t(k)] = args[k].type;
  }
  Elem{}.fwd(L);
}

// Appends Elem's forward kernel over pad arguments.
template <LanePolicy P, typename Elem, int NA>
void emitPtrFwd(CompiledSheet &cs, ValSuite const &r, ValSuite const *args)
{
  PtrFwdKernel<P, Elem, NA> k{Elem{}, r, {}};
  for (int i = 0; i < NA; i++) k.a[size_t(i)] = args[i];
  cs.evalop(k);
}

// Appends Elem's gradient kernel over pad arguments.
template <LanePolicy P, typename Elem, int NA>
void emitPtrGrad(CompiledSheet &cs, ValSuite const &r, ValSuite const *args)
{
  PtrGradKernel<P, Elem, NA> k{Elem{}, r, {}};
  for (int i = 0; i < NA; i++) k.a[size_t(i)] = args[i];
  cs.gradop(k);
}

// A constant signature row folding Elem over NA arguments.
template <typename Elem, int NA>
SigRow ptrConstRow(std::initializer_list<TypeTag> types, TypeTag result)
{
  SigRow row;
  setSigTypes(row, types);
  row.scope = ValScope::constant;
  row.result = result;
  row.fold = &foldPtr<Elem, NA>;
  return row;
}

// A pad signature row: Elem's forward kernel under policy P and, when Grad is true, its gradient
// kernel (every lane for policy every, else the active lanes).
template <LanePolicy P, typename Elem, int NA, bool Grad = true>
SigRow ptrPadRow(std::initializer_list<TypeTag> types, TypeTag result)
{
  SigRow row;
  setSigTypes(row, types);
  row.scope = ValScope::pad;
  row.result = result;
  row.fwd = &emitPtrFwd<P, Elem, NA>;
  if constexpr (Grad) {
    constexpr LanePolicy GP = P == LanePolicy::every ? LanePolicy::every : LanePolicy::activeOnly;
    row.grad = &emitPtrGrad<GP, Elem, NA>;
  }
  return row;
}
