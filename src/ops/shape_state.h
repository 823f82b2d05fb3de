#pragma once
// The stateful shape, for operations that keep values from one step to the next (filters, latches): a
// step is a functor
//   template <int NA, int K> void operator()(StepLane<NA, K> const &) const
// over one live lane, reading its arguments and the call site's K slots in the previous record (`was`)
// and writing every component of the slots in the current record (`keep`) and of the result (`put`).
// The row's nSlots tells the signature table to make the slots (values of the result's type) for the
// call site; the kernel gets them with the arguments.
#include <cstdint>
#include <initializer_list>

#include "ops/shape_common.h"
#include "ops/shape_walk.h"
#include "ops/step_state.h"

namespace kshape {

// What a stateful step sees of one live lane: its tick, the sheet's dt, its argument values, the call
// site's slots in the previous record (read) and the current one (written), and its result.
template <int NA, int K>
struct StepLane {
  // The lane's step index, 0 on the first step of a run.
  int32_t tick;
  // The compiled sheet's step interval.
  float dt;
  // Number of components of the kept value and the result.
  uint32_t n;
  // The lane's argument values, the slots in the previous and current records, and the result.
  std::array<uint8_t const *, NA> in;
  std::array<uint8_t const *, K> prev;
  std::array<uint8_t *, K> cur;
  uint8_t *out;

  // Component c of argument j, as a float.
  float arg(int j, uint32_t c = 0) const { return reinterpret_cast<float const *>(in[j])[c]; }
  // Component c of slot k in the previous record.
  float was(int k, uint32_t c) const { return reinterpret_cast<float const *>(prev[k])[c]; }
  // Sets component c of slot k in the current record.
  void keep(int k, uint32_t c, float v) const { reinterpret_cast<float *>(cur[k])[c] = v; }
  // Sets component c of the result.
  void put(uint32_t c, float v) const { reinterpret_cast<float *>(out)[c] = v; }
  // Bool argument j: any non-zero byte is true.
  bool flag(int j) const { return in[j][0] != 0; }
  // Bool slot k in the previous record.
  bool wasFlag(int k) const { return prev[k][0] != 0; }
  // Sets bool slot k in the current record (0 or 1).
  void keepFlag(int k, bool v) const { cur[k][0] = v ? 1 : 0; }
  // Sets a bool result (0 or 1).
  void putFlag(bool v) const { out[0] = v ? 1 : 0; }
};

// Forward kernel of a stateful step: a lane that is not live (beyond the active count, without both
// records, or with records too small for the slots) gets a zero result and touches no record; a live
// lane runs Step. E fixes the component count (0: taken from the result type).
template <typename Step, int NA, int K, uint32_t E>
struct StateFwd {
  [[no_unique_address]] Step step;
  ValSuite r;
  std::array<ValSuite, NA> a;
  StateSlots<K> slots;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    int const live = activeCount<N>(st.template activeLanes<N>());
    float const dt = st.compiled->dt;
    Lanes const out = padLanes<N>(pad, r);
    size_t const bytes = allocSize(r.type);
    uint32_t const n = E ? E : stepComponents(r.type);
    std::array<Lanes, NA> in;
    for (int j = 0; j < NA; j++) in[size_t(j)] = padLanes<N>(pad, a[size_t(j)]);
    for (int i = 0; i < live; i++) {
      if (!slots.fit(st.prev[i], st.cur[i])) {
        zeroLane(out, i, bytes);
        continue;
      }
      StepLane<NA, K> L{st.tick[i], dt, n, {}, {}, {}, reinterpret_cast<uint8_t *>(out.lane(i))};
      for (int j = 0; j < NA; j++) L.in[size_t(j)] = reinterpret_cast<uint8_t const *>(in[size_t(j)].lane(i));
      for (int k = 0; k < K; k++) {
        L.prev[size_t(k)] = slots.template at<uint8_t>(static_cast<CellVals const *>(st.prev[i]), k);
        L.cur[size_t(k)] = slots.template at<uint8_t>(st.cur[i], k);
      }
      step(L);
    }
    zeroInactiveLanes<N>(out, live, bytes);
  }
};

// Appends StateFwd over the call site's slots.
template <typename Step, int NA, int K, uint32_t E>
void emitStateFwd(CompileState &st, ValSuite const &r, ValSuite const *args, BoxedRef const *slots, SlotOverflowFlag *flag)
{
  StateFwd<Step, NA, K, E> k{};
  k.r = r;
  for (int j = 0; j < NA; j++) k.a[size_t(j)] = args[j];
  k.slots = mkStateSlots<K>(slots, flag);
  st.evalop(k);
}

// The type of the argument at index I.
template <int I>
TypeTag argType(std::span<ValSuite const> args)
{
  return args[I].type;
}

// A stateful row over the argument types (pad scope, never folded: constants are copied into the pad),
// with K slots and the kernel of Step; the result takes the type of argument ResultArg after conversion,
// or `result` when ResultArg is -1.
template <typename Step, int K, uint32_t E, int ResultArg, size_t NA>
SigRow stateRow(std::array<TypeTag, NA> const &types, TypeTag result = typeUndef)
{
  static_assert(K >= 1 && K <= maxStateSlots && NA <= maxSigArgs);
  SigRow row;
  row.nTypes = uint32_t(NA);
  for (size_t j = 0; j < NA; j++) row.types[j] = types[j];
  row.scope = ValScope::pad;
  row.result = result;
  if constexpr (ResultArg >= 0) row.resultOf = &argType<ResultArg>;
  row.nSlots = K;
  row.fwdState = &emitStateFwd<Step, int(NA), K, E>;
  return row;
}

} // namespace kshape
