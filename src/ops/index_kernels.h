#pragma once
// Kernels of time indexing: a cell's or an expression's value one step back or at a relative time.
// Templated over the run-time state so that they run in operation lists of every batch width.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/log.h"
#include "runtime/exec_list.h"
#include "ops/kernel_shapes.h"
#include "ops/lane_values.h"
#include "ops/time_steps.h"

// The lane's values at relative time delta: floor(delta / dt) steps from its present step, the
// quotient in single precision, snapped to a nearby integer and clamped (see relTimeStepOffset).
// Before the start gives the zero values. No trace, a NaN delta, or a step the trace does not hold
// (when it holds any) gives the zero values and flags the cell; the first such step beyond the
// history of a state is logged.
template <typename State>
CellVals *relTimeVals(State &st, float delta, int lane, uint32_t cell)
{
  CellVals *zeros = st.compiled->zeroVals;
  auto const *vals = st.traceVals[lane];
  if (!vals || std::isnan(delta)) {
    st.incomplete = 1;
    st.flaggedCells[lane].push_back(cell);
    return zeros;
  }
  int64_t t = relTimeStepOffset(delta, st.compiled->dt) + int64_t(st.tick[lane]);
  if (t < 0) return zeros;
  if (uint64_t(t) < vals->size() && (*vals)[size_t(t)]) return (*vals)[size_t(t)];
  if (vals->empty()) return zeros;
  if (!st.incomplete) {
    auto const &names = st.compiled->cellNames;
    std::string name = cell < names.size() ? names[cell] : std::string("null");
    SyncLogger() << name << ": Attempt to reference t=" << t << " when nVals=" << vals->size() << " delta=" << delta;
  }
  st.incomplete = 1;
  st.flaggedCells[lane].push_back(cell);
  return zeros;
}

// Reads a slot out of h into dst; a null h stands for all-zero values.
inline void readSlotOrZero(CellVals const *h, BoxedRef const &ref, TypeTag t, uint32_t bytes, uint8_t *dst)
{
  if (h) readSlot(h, ref, t, bytes, dst);
  else std::memset(dst, 0, bytes);
}

// Lane i's values at the relative time that idx gives the lane.
template <int N, typename State, typename PadT>
CellVals *laneRelVals(State &st, PadT &pad, ValSuite const &idx, int i, uint32_t cell)
{
  float delta;
  std::memcpy(&delta, laneAt<N>(pad, idx, i), sizeof delta);
  return relTimeVals(st, delta, i, cell);
}

// lane(i) for each active lane, the inactive value of res's type over every other lane's result.
template <int N, typename PadT, typename F>
inline void eachIndexLane(PadT &pad, ValSuite const &res, int active, uint32_t bytes, F &&lane)
{
  kshape::Lanes const out = kshape::lanesOf<N>(pad, res);
  kshape::eachActiveLaneThen<N>(out, active, bytes, lane,
                                [&](int i) { markInactive(res.type, reinterpret_cast<uint8_t *>(out.lane(i))); });
}

// An expression's history slot over the active lanes: a lane without both records gets the inactive
// value; read(i, dst) fills the others' results from the history before this step's value of `val` is
// stored into the slot of the current values.
template <int N, typename State, typename PadT, typename Read>
inline void eachHistoryLane(State &st, PadT &pad, ValSuite const &res, ValSuite const &val, BoxedRef const &slot,
                            uint32_t bytes, Read &&read)
{
  eachIndexLane<N>(pad, res, st.template activeLanes<N>(), bytes, [&](int i) {
    uint8_t *dst = laneAt<N>(pad, res, i);
    if (!st.cur[i] || !st.prev[i]) {
      writeInactive(res.type, dst, bytes);
      return;
    }
    read(i, dst);
    writeSlot(st.cur[i], slot, bytes, laneAt<N>(pad, val, i));
  });
}

// A cell's value in each lane's previous-step values.
template <uint32_t Fixed>
struct IndexCellPrevKernel {
  ValSuite res;
  BoxedRef src;

  template <typename State, typename PadT, int N>
  void operator()(State &st, PadT &pad, BatchDef<N>) const
  {
    uint32_t bytes = valueBytes<Fixed>(res.type);
    eachIndexLane<N>(pad, res, st.template activeLanes<N>(), bytes, [&](int i) {
      uint8_t *dst = laneAt<N>(pad, res, i);
      if (CellVals const *h = st.prev[i]) readSlot(h, src, res.type, bytes, dst);
      else writeInactive(res.type, dst, bytes);
    });
  }
};

// An expression's value one step back: the history slot of the previous values, then this step's
// value stored into the slot of the current values.
template <uint32_t Fixed>
struct IndexExprPrevKernel {
  ValSuite res;
  ValSuite arg;
  BoxedRef slot;

  template <typename State, typename PadT, int N>
  void operator()(State &st, PadT &pad, BatchDef<N>) const
  {
    uint32_t bytes = valueBytes<Fixed>(res.type);
    eachHistoryLane<N>(st, pad, res, arg, slot, bytes,
                       [&](int i, uint8_t *dst) { readSlot(st.prev[i], slot, res.type, bytes, dst); });
  }
};

// A cell's value at a relative time given per lane.
template <uint32_t Fixed>
struct IndexCellRelKernel {
  ValSuite res;
  ValSuite idx;
  uint32_t cell;
  BoxedRef src;

  template <typename State, typename PadT, int N>
  void operator()(State &st, PadT &pad, BatchDef<N>) const
  {
    uint32_t bytes = valueBytes<Fixed>(res.type);
    eachIndexLane<N>(pad, res, st.template activeLanes<N>(), bytes, [&](int i) {
      readSlotOrZero(laneRelVals<N>(st, pad, idx, i, cell), src, res.type, bytes, laneAt<N>(pad, res, i));
    });
  }
};

// An expression's value at a relative time: read from its history slot before this step's value
// is stored there.
template <uint32_t Fixed>
struct IndexExprRelKernel {
  ValSuite res;
  ValSuite expr;
  ValSuite idx;
  BoxedRef slot;
  uint32_t cell;

  template <typename State, typename PadT, int N>
  void operator()(State &st, PadT &pad, BatchDef<N>) const
  {
    uint32_t bytes = valueBytes<Fixed>(res.type);
    eachHistoryLane<N>(st, pad, res, expr, slot, bytes, [&](int i, uint8_t *dst) {
      readSlotOrZero(laneRelVals<N>(st, pad, idx, i, cell), slot, res.type, bytes, dst);
    });
  }
};
