#pragma once
// Kernels of the run's clock values: a value of each lane's run-time state written into the pad.
#include <bit>
#include <cstdint>
#include <type_traits>

#include "ops/kernel_shapes.h"
#include "ops/lane_values.h"
#include "runtime/cpu_state.h"
#include "runtime/ref_kernels.h"

namespace clocks {

// A kernel writing fn(st, lane) into lane of a pad value: every lane of the batch (`every`), or the
// active lanes with the zero value in the others.
template <typename R, bool Every, typename Fn>
struct LaneStateKernel {
  [[no_unique_address]] Fn fn;
  ValSuite r;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    kshape::Lanes const out = kshape::lanesOf<N>(pad, r);
    int const count = Every ? N : st.template activeLanes<N>();
    if constexpr (N > 1 && std::is_same_v<R, float>) {
      if (out.stride == 4) {
        // One-float lanes side by side: written at once (see storeWords).
        storeWords<N>(reinterpret_cast<uint8_t *>(out.lane(0)), [&](int i) __attribute__((always_inline)) -> uint32_t {
          return i < count ? std::bit_cast<uint32_t>(float(fn(st, i))) : 0u;
        });
        return;
      }
    }
    auto lane = [&](int i) { LaneIO<R>::store(laneAddr<N, R>(pad, r, i), r.type, fn(st, i)); };
    kshape::eachActiveLane<N>(out, count, sizeof(R), lane);
  }
};

// The lane's time in seconds.
struct TimeOf {
  float operator()(CpuState const &st, int i) const { return st.time[i]; }
};

} // namespace clocks
