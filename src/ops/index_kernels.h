#pragma once
// Kernels of time indexing: a cell's or an expression's value one step back or at a relative time.
// Templated over the run-time state so that they run in operation lists of every batch width.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "runtime/exec_list.h"
#include "ops/lane_values.h"
#include "ops/time_steps.h"

// The lanes of a batch mostly share one delta: its step offset is computed once for a run of equal
// deltas (compared bit for bit, so every lane gets what relTimeStepOffset gives it).
struct RelStepMemo {
  uint32_t bits = 0;
  bool valid = false;
  int64_t steps = 0;

  int64_t offset(float delta, float dt)
  {
    uint32_t b;
    std::memcpy(&b, &delta, sizeof b);
    if (!valid || b != bits) {
      steps = relTimeStepOffset(delta, dt);
      bits = b;
      valid = true;
    }
    return steps;
  }
};

// The lane's values at relative time delta: floor(delta / dt) steps from its present step, the
// quotient in single precision, snapped to a nearby integer and clamped (see relTimeStepOffset).
// Before the start gives the zero values. No trace, a NaN delta, or a step the trace does not hold
// (when it holds any) gives the zero values and flags the cell; the first such step beyond the
// history of a state is logged.
template <typename State>
CellVals *relTimeVals(State &st, float delta, int lane, uint32_t cell, RelStepMemo &memo)
{
  CellVals *zeros = st.compiled->zeroVals;
  auto const *vals = st.traceVals[lane];
  if (!vals || std::isnan(delta)) {
    st.incomplete = 1;
    st.flaggedCells[lane].push_back(cell);
    return zeros;
  }
  int64_t t = memo.offset(delta, st.compiled->dt) + int64_t(st.tick[lane]);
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

// A pad value's lanes, the base and stride read once: the kernels' byte copies may alias their
// captures, which would otherwise be read again for every lane.
struct LaneSpan {
  uint8_t *base;
  uint32_t stride;
  uint8_t *at(int i) const { return base + size_t(i) * stride; }
};
template <int N, typename PadT>
inline LaneSpan laneSpan(PadT &pad, ValSuite const &v)
{
  return {pad.data() + v.template ofsFor<N>(), batchStride(v.type)};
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
    LaneSpan const resL = laneSpan<N>(pad, res);
    int active = st.template activeLanes<N>();
    for (int i = 0; i < N; i++) {
      uint8_t *dst = resL.at(i);
      CellVals const *h = i < active ? st.prev[i] : nullptr;
      if (h) readSlot(h, src, res.type, bytes, dst);
      else writeInactive(res.type, dst, bytes);
    }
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
    LaneSpan const argL = laneSpan<N>(pad, arg);
    LaneSpan const resL = laneSpan<N>(pad, res);
    int active = st.template activeLanes<N>();
    for (int i = 0; i < N; i++) {
      uint8_t *dst = resL.at(i);
      if (i >= active || !st.cur[i] || !st.prev[i]) {
        writeInactive(res.type, dst, bytes);
        continue;
      }
      readSlot(st.prev[i], slot, res.type, bytes, dst);
      writeSlot(st.cur[i], slot, bytes, argL.at(i));
    }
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
    LaneSpan const idxL = laneSpan<N>(pad, idx);
    LaneSpan const resL = laneSpan<N>(pad, res);
    int active = st.template activeLanes<N>();
    RelStepMemo memo;
    for (int i = 0; i < N; i++) {
      uint8_t *dst = resL.at(i);
      if (i >= active) {
        writeInactive(res.type, dst, bytes);
        continue;
      }
      float delta;
      std::memcpy(&delta, idxL.at(i), sizeof delta);
      readSlotOrZero(relTimeVals(st, delta, i, cell, memo), src, res.type, bytes, dst);
    }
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
    LaneSpan const exprL = laneSpan<N>(pad, expr);
    LaneSpan const idxL = laneSpan<N>(pad, idx);
    LaneSpan const resL = laneSpan<N>(pad, res);
    int active = st.template activeLanes<N>();
    RelStepMemo memo;
    for (int i = 0; i < N; i++) {
      uint8_t *dst = resL.at(i);
      if (i >= active || !st.cur[i] || !st.prev[i]) {
        writeInactive(res.type, dst, bytes);
        continue;
      }
      float delta;
      std::memcpy(&delta, idxL.at(i), sizeof delta);
      readSlotOrZero(relTimeVals(st, delta, i, cell, memo), slot, res.type, bytes, dst);
      writeSlot(st.cur[i], slot, bytes, exprL.at(i));
    }
  }
};
