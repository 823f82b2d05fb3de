#pragma once
// Kernels that read parameters from each lane's parameter suite and add gradients into it.
// A lane takes part when it is active and has a suite; a suite that does not hold the parameter in
// the expected shape gives zeros and flags the cell instead of throwing.
#include <complex>
#include <cstdint>
#include <cstring>
#include <exception>

#include <Eigen/Core>

#include "ops/kernel_shapes.h"
#include "ops/lane_values.h"
#include "runtime/exec_list.h"
#include "doc/sheet_doc.h"
#include "doc/param_suite.h"

// The suite's value of parameter p when it holds at least n floats; null otherwise. Reads the lane's
// suite alone, never the sheet, which the main thread may be editing under a running older compiled
// sheet. Never throws.
inline Eigen::MatrixXf const *laneParamValue(ParamSuite const *ps, uint32_t p, Eigen::Index n)
{
  if (!ps || p >= ps->values.size()) return nullptr;
  Eigen::MatrixXf const &v = ps->values[p];
  return v.size() >= n ? &v : nullptr;
}

// Parameter value per lane: Floats floats (1 for F, 2 for CF, 0 for rows x cols of the result).
template <uint32_t Floats>
struct ParamFwdKernel {
  ValSuite res;
  uint32_t param;
  uint32_t cell;

  template <typename State, typename PadT, int N>
  void operator()(State &st, PadT &pad, BatchDef<N>) const
  {
    uint32_t n = Floats ? Floats : res.type.nElem();
    kshape::Lanes const out = kshape::lanesOf<N>(pad, res);
    kshape::eachActiveLane<N>(out, st.template activeLanes<N>(), size_t(n) * 4, [&](int i) {
      ParamSuite const *ps = st.params[i];
      Eigen::MatrixXf const *v = laneParamValue(ps, param, n);
      if (v) {
        std::memcpy(out.lane(i), v->data(), size_t(n) * 4);
        return;
      }
      kshape::zeroLane(out, i, size_t(n) * 4);
      if (ps) st.flaggedCells[i].push_back(cell);
    });
  }
};

// Adds each taking-part lane's gradient (Floats floats, 0 for rows x cols) into its own suite.
template <uint32_t Floats>
struct ParamGradKernel {
  ValSuite res;
  uint32_t param;
  uint32_t cell;

  template <typename State, typename PadT, int N>
  void operator()(State &st, PadT &, PadT &grad, BatchDef<N>) const
  {
    int active = st.template activeLanes<N>();
    for (int i = 0; i < active; i++) {
      ParamSuite *ps = st.params[i];
      if (!ps) continue;
      float const *g = reinterpret_cast<float const *>(laneAt<N>(grad, res, i));
      try {
        if constexpr (Floats == 1) {
          ps->addGradient(param, g[0]);
        }
        else {
          Eigen::MatrixXf m = Eigen::Map<Eigen::MatrixXf const>(g, Floats == 2 ? 2 : res.type.rows(),
                                                                 Floats == 2 ? 1 : res.type.cols());
          ps->addGradient(param, m);
        }
      } catch (std::exception const &) {
        st.flaggedCells[i].push_back(cell);
      }
    }
  }
};
