#pragma once
// Kernels of type casts and reshapes: component-built vectors and matrices, copies under a new shape.
#include <complex>
#include <cstdint>
#include <cstring>

#include "ops/casts.h"
#include "ops/complex_elem.h"
#include "ops/kernel_shapes.h"
#include "ops/lane_values.h"
#include "runtime/exec_list.h"

// The result's lane is the K arguments' lanes (ArgBytes each) one after another; inactive lanes zero.
template <int K, uint32_t ArgBytes>
struct ConcatKernel {
  ValSuite res;
  ValSuite args[K];

  template <typename State, typename PadT, int N>
  void operator()(State &st, PadT &pad, BatchDef<N>) const
  {
    kshape::eachActiveLane<N>(kshape::lanesOf<N>(pad, res), st.template activeLanes<N>(), size_t(K) * ArgBytes, [&](int i) {
      uint8_t *dst = laneAt<N>(pad, res, i);
      for (int k = 0; k < K; k++) std::memcpy(dst + k * ArgBytes, laneAt<N>(pad, args[k], i), ArgBytes);
    });
  }
};

// mat2 of a complex argument: x, y, -y, x per lane.
struct Mat2FromComplexKernel {
  ValSuite res;
  ValSuite z;

  template <typename State, typename PadT, int N>
  void operator()(State &st, PadT &pad, BatchDef<N>) const
  {
    kshape::eachActiveLane<N>(kshape::lanesOf<N>(pad, res), st.template activeLanes<N>(), 16, [&](int i) {
      Cf c;
      std::memcpy(&c, laneAt<N>(pad, z, i), sizeof c);
      auto m = mat2FromComplex(c);
      std::memcpy(laneAt<N>(pad, res, i), m.data(), 16);
    });
  }
};

// Reshape: the argument's floats (2 per complex element) copied per active lane; inactive lanes zero.
struct ReshapeFwdKernel {
  ValSuite res;
  ValSuite arg;

  template <typename State, typename PadT, int N>
  void operator()(State &st, PadT &pad, BatchDef<N>) const
  {
    size_t bytes = allocSize(res.type);
    kshape::eachActiveLane<N>(kshape::lanesOf<N>(pad, res), st.template activeLanes<N>(), bytes,
                              [&](int i) { std::memcpy(laneAt<N>(pad, res, i), laneAt<N>(pad, arg, i), bytes); });
  }
};

// Reshape gradient: adds each result element's gradient to the argument element's, active lanes only.
struct ReshapeGradKernel {
  ValSuite res;
  ValSuite arg;

  template <typename State, typename PadT, int N>
  void operator()(State &st, PadT &, PadT &grad, BatchDef<N>) const
  {
    size_t n = allocSize(res.type) / 4;
    int active = st.template activeLanes<N>();
    for (int i = 0; i < active; i++) {
      float const *g = reinterpret_cast<float const *>(laneAt<N>(grad, res, i));
      float *a = reinterpret_cast<float *>(laneAt<N>(grad, arg, i));
      for (size_t k = 0; k < n; k++) a[k] += g[k];
    }
  }
};
