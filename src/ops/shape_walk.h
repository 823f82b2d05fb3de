#pragma once
// The gated lane walk, for kernels whose lane body is their own (casts, reshapes, clocks): the body runs
// for the lanes below the active count, and the result of every other lane gets `bytes` zero bytes.
#include <cstddef>

#include "ops/shape_common.h"

namespace kshape {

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

// For results whose inactive value is more than zero bytes (a behaviour's failed status): the lanes from
// the active count to the width get their zeros as in eachActiveLane, then `inactive(i)` completes each.
template <int N, class F, class G>
inline void eachActiveLaneThen(Lanes r, int nActive, size_t bytes, F &&lane, G &&inactive)
{
  eachActiveLane<N>(r, nActive, bytes, lane);
  for (int i = activeCount<N>(nActive); i < N; i++) inactive(i);
}

} // namespace kshape
