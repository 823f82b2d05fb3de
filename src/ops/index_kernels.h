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
#include "runtime/ref_kernels.h"
#include "ops/kernel_shapes.h"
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
// The same for a delta whose step offset `steps` is known (delta is named in the log line only).
template <typename State>
CellVals *relStepVals(State &st, float delta, int64_t steps, int lane, uint32_t cell)
{
  CellVals *zeros = st.compiled->zeroVals;
  auto const *vals = st.traceVals[lane];
  if (!vals || std::isnan(delta)) {
    st.incomplete = 1;
    st.flaggedCells[lane].push_back(cell);
    return zeros;
  }
  int64_t t = steps + int64_t(st.tick[lane]);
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

template <typename State>
CellVals *relTimeVals(State &st, float delta, int lane, uint32_t cell, RelStepMemo &memo)
{
  if (!st.traceVals[lane] || std::isnan(delta)) return relStepVals(st, delta, 0, lane, cell);
  return relStepVals(st, delta, memo.offset(delta, st.compiled->dt), lane, cell);
}

// Reads a slot out of h into dst; a null h stands for all-zero values.
inline void readSlotOrZero(CellVals const *h, BoxedRef const &ref, TypeTag t, uint32_t bytes, uint8_t *dst)
{
  if (h) readSlot(h, ref, t, bytes, dst);
  else std::memset(dst, 0, bytes);
}

// A pad value's lane i as bytes; the base and stride are read once per batch (the kernels' byte copies
// may alias their captures, which would otherwise be read again for every lane).
inline uint8_t *laneBytes(kshape::Lanes const &l, int i)
{
  return reinterpret_cast<uint8_t *>(l.lane(i));
}

// Lane i's values at the relative time that idx gives the lane.
template <typename State>
CellVals *laneRelVals(State &st, kshape::Lanes const &idx, int i, uint32_t cell, RelStepMemo &memo)
{
  float delta;
  std::memcpy(&delta, idx.lane(i), sizeof delta);
  return relTimeVals(st, delta, i, cell, memo);
}

// lane(i) for each active lane, the inactive value of res's type over every other lane's result.
template <int N, typename F>
inline void eachIndexLane(kshape::Lanes const out, TypeTag t, int active, uint32_t bytes, F &&lane)
{
  kshape::eachActiveLaneThen<N>(out, active, bytes, lane, [&](int i) { markInactive(t, laneBytes(out, i)); });
}

// An expression's history slot over the active lanes: a lane without both records gets the inactive
// value; read(i, dst) fills the others' results from the history before this step's value of `val` is
// stored into the slot of the current values.
template <int N, typename State, typename PadT, typename Read>
inline void eachHistoryLane(State &st, PadT &pad, ValSuite const &res, ValSuite const &val, BoxedRef const &slot,
                            uint32_t bytes, Read &&read)
{
  kshape::Lanes const resL = kshape::lanesOf<N>(pad, res), valL = kshape::lanesOf<N>(pad, val);
  TypeTag const t = res.type;
  eachIndexLane<N>(resL, t, st.template activeLanes<N>(), bytes, [&, resL, valL, t](int i) {
    uint8_t *dst = laneBytes(resL, i);
    if (!st.cur[i] || !st.prev[i]) {
      writeInactive(t, dst, bytes);
      return;
    }
    read(i, dst);
    writeSlot(st.cur[i], slot, bytes, laneBytes(valL, i));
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
    kshape::Lanes const resL = kshape::lanesOf<N>(pad, res);
    TypeTag const t = res.type;
    if constexpr (N == 1 && Fixed == 4) {
      if constexpr (requires { st.prevBytes; }) {
        if (st.prevBytes && uint64_t(src.ofs) + 4 <= st.prevBytes) {
          std::memcpy(laneBytes(resL, 0), st.prev[0]->data() + src.ofs, 4);
          return;
        }
      }
    }
    if constexpr (N > 1 && Fixed == 4) {
      if (resL.stride == 4) {
        // One-word lanes side by side: written at once (see storeWords).
        int const active = st.template activeLanes<N>();
        if constexpr (requires { st.prevBytes; }) {
          if (active == N && uint64_t(src.ofs) + 4 <= st.prevBytes) {
            storeWords<N>(laneBytes(resL, 0), [&](int i) __attribute__((always_inline)) -> uint32_t {
              uint32_t x;
              std::memcpy(&x, st.prev[i]->data() + src.ofs, 4);
              return x;
            });
            return;
          }
        }
        storeWords<N>(laneBytes(resL, 0), [&](int i) __attribute__((always_inline)) -> uint32_t {
          uint8_t w[4];
          CellVals const *h = i < active ? st.prev[i] : nullptr;
          if (h && slotFits(h, src, 4)) std::memcpy(w, h->data() + src.ofs, 4);
          else {
            if (h) h->reportOverflow(src);
            writeInactive(t, w, 4);
          }
          uint32_t x;
          std::memcpy(&x, w, 4);
          return x;
        });
        return;
      }
    }
    eachIndexLane<N>(resL, t, st.template activeLanes<N>(), bytes, [&, resL, t](int i) {
      uint8_t *dst = laneBytes(resL, i);
      if (CellVals const *h = st.prev[i]) readSlot(h, src, t, bytes, dst);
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
  // A constant delta that is a number, with its step offset (relTimeStepOffset with the sheet's dt)
  // found while compiling: every lane reads that step.
  bool constant = false;
  float delta = 0.0f;
  int64_t steps = 0;

  template <typename State, typename PadT, int N>
  void operator()(State &st, PadT &pad, BatchDef<N>) const
  {
    uint32_t bytes = valueBytes<Fixed>(res.type);
    kshape::Lanes const idxL = kshape::lanesOf<N>(pad, idx), resL = kshape::lanesOf<N>(pad, res);
    TypeTag const t = res.type;
    if (constant) {
      eachIndexLane<N>(resL, t, st.template activeLanes<N>(), bytes, [&, resL, t](int i) {
        readSlotOrZero(relStepVals(st, delta, steps, i, cell), src, t, bytes, laneBytes(resL, i));
      });
      return;
    }
    RelStepMemo memo;
    eachIndexLane<N>(resL, t, st.template activeLanes<N>(), bytes, [&, idxL, resL, t](int i) {
      readSlotOrZero(laneRelVals(st, idxL, i, cell, memo), src, t, bytes, laneBytes(resL, i));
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
    kshape::Lanes const idxL = kshape::lanesOf<N>(pad, idx);
    RelStepMemo memo;
    eachHistoryLane<N>(st, pad, res, expr, slot, bytes, [&, idxL](int i, uint8_t *dst) {
      readSlotOrZero(laneRelVals(st, idxL, i, cell, memo), slot, res.type, bytes, dst);
    });
  }
};
