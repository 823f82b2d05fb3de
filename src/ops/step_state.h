#pragma once
// State slots of the stateful operations: the values a call site keeps in every step's CellVals, read
// from the lane's previous record and written into its current one. One checked accessor serves every
// such operation: all of a call site's slots are tested against both records before any is touched.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>

#include "runtime/boxed.h"
#include "runtime/cell_vals.h"
#include "compiler/compiled_sheet.h"
#include "runtime/cpu_state.h"
#include "values/type_layout.h"
#include "runtime/val_suite.h"

struct NodeEmitter;

// Whether a call site has already reported a slot beyond a record; lives as long as the compiled sheet.
struct SlotOverflowFlag {
  // Set by the first report.
  std::atomic<bool> reported{false};
};

// The K state slots of one call site, by reference into the value records.
template <int K>
struct StateSlots {
  // The slots in the operation's order.
  BoxedRef refs[K];
  // The byte just past the last slot: a record holds every slot when its size reaches it.
  uint64_t end = 0;
  // The call site's report flag (not owned).
  SlotOverflowFlag *flag = nullptr;

  // True when both records exist and hold every slot. Otherwise false; a record too small is reported
  // with the value-record overflow line, once per call site, naming the first slot it lacks.
  bool fit(CellVals const *prev, CellVals const *cur) const
  {
    if (!prev || !cur) return false;
    if (prev->bufSize >= end && cur->bufSize >= end) return true;
    CellVals const *small = prev->bufSize < end ? prev : cur;
    if (flag && !flag->reported.exchange(true, std::memory_order_relaxed)) {
      for (BoxedRef const &r : refs) {
        if (small->bufSize < uint64_t(r.ofs) + sizeOf(r)) {
          small->reportOverflow(r);
          break;
        }
      }
    }
    return false;
  }
  // Slot k's value in a record that passed fit, as T (float, std::complex<float> or float elements).
  template <typename T>
  T *at(CellVals *vals, int k) const
  {
    return reinterpret_cast<T *>(vals->data() + refs[k].ofs);
  }
  // The same in a record that is only read.
  template <typename T>
  T const *at(CellVals const *vals, int k) const
  {
    return reinterpret_cast<T const *>(vals->data() + refs[k].ofs);
  }

  // Bytes of one slot's value.
  static uint64_t sizeOf(BoxedRef const &r) { return allocSize(r.type); }
};

// The K slots at refs with their end computed, reporting through flag.
template <int K>
StateSlots<K> mkStateSlots(BoxedRef const *refs, SlotOverflowFlag *flag)
{
  StateSlots<K> s;
  for (int k = 0; k < K; k++) {
    s.refs[k] = refs[k];
    uint64_t e = uint64_t(refs[k].ofs) + StateSlots<K>::sizeOf(refs[k]);
    if (e > s.end) s.end = e;
  }
  s.flag = flag;
  return s;
}

// The same from a list of exactly K references.
template <int K>
StateSlots<K> mkStateSlots(std::initializer_list<BoxedRef> refs, SlotOverflowFlag *flag)
{
  return mkStateSlots<K>(refs.begin(), flag);
}

// Number of scalar components a kernel steps through for a value of type t: 1 for F and bool, 2 for
// CF, the elements of a real matrix, twice the elements of a complex one.
inline uint32_t stepComponents(TypeTag t)
{
  switch (t.kind()) {
    case TK_CF: return 2;
    case TK_mat: return t.nElem();
    case TK_cmat: return 2 * t.nElem();
    default: return 1;
  }
}

// What a stateful step sees of one live lane: its tick, the sheet's dt, its argument values, the
// call site's slots in the previous record (read) and the current one (written), and its result. The
// step writes every component of the result and of each slot.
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

// A forward kernel of a stateful operation: per lane of the batch, a lane that is not live (beyond the
// active count, without both records, or with records too small for the slots) gets a zero result and
// touches no record; a live lane runs Step. E fixes the component count (0: taken from the result type).
template <typename Step, int NA, int K, uint32_t E>
struct StateKernel {
  // The operation's step over one live lane.
  [[no_unique_address]] Step step;
  // The result and the arguments in the Pad.
  ValSuite r;
  std::array<ValSuite, NA> a;
  // The call site's slots.
  StateSlots<K> slots;
  // Lane strides of the result and the arguments in a Pad.
  uint32_t rStride = 0;
  std::array<uint32_t, NA> aStride{};
  // Bytes of one result value, and the component count when E is 0.
  uint32_t rBytes = 0;
  uint32_t n = 0;

  // Runs the step over every lane of a batch of width N.
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    int live = st.template activeLanes<N>();
    float dt = st.compiled->dt;
    for (int i = 0; i < N; i++) {
      uint8_t *out = pad.data() + r.template ofsFor<N>() + uint32_t(i) * rStride;
      if (i >= live || !slots.fit(st.prev[i], st.cur[i])) {
        std::memset(out, 0, rBytes);
        continue;
      }
      StepLane<NA, K> L{st.tick[i], dt, E ? E : n, {}, {}, {}, out};
      for (int j = 0; j < NA; j++) L.in[size_t(j)] = pad.data() + a[size_t(j)].template ofsFor<N>() + uint32_t(i) * aStride[size_t(j)];
      for (int k = 0; k < K; k++) {
        L.prev[size_t(k)] = slots.template at<uint8_t>(static_cast<CellVals const *>(st.prev[i]), k);
        L.cur[size_t(k)] = slots.template at<uint8_t>(st.cur[i], k);
      }
      step(L);
    }
  }
};

// Appends one stateful kernel: the result r, the arguments, and the call site's K slots.
using StateAppender = void (*)(CompiledSheet &cs, ValSuite const &r, ValSuite const *args, BoxedRef const *slots,
                               SlotOverflowFlag *flag);

// The appender of StateKernel<Step, NA, K, E>.
template <typename Step, int NA, int K, uint32_t E>
void appendStateKernel(CompiledSheet &cs, ValSuite const &r, ValSuite const *args, BoxedRef const *slots,
                       SlotOverflowFlag *flag);

// One accepted signature of a stateful operation: the argument types (pad scope, exact count), the
// result type (fixed, or that of one argument after conversion), K slots of the result type, and
// the kernel appender.
struct StateSig {
  // The wanted argument types, nTypes of them.
  std::array<TypeTag, 4> types{};
  uint32_t nTypes = 0;
  // Index of the argument whose type the result takes, or -1 for `result`.
  int32_t resultArg = -1;
  // The fixed result type when resultArg is -1.
  TypeTag result;
  // Number of slots (at most 4).
  int32_t nSlots = 1;
  // Appends the kernel.
  StateAppender append = nullptr;
};

// A signature row over the argument types, with the result type of argument resultArg (or `result`
// when resultArg is -1) and the kernel of Step.
template <typename Step, int K, uint32_t E, int NA>
StateSig stateSig(std::array<TypeTag, NA> types, int32_t resultArg, TypeTag result = typeUndef)
{
  StateSig s;
  for (int j = 0; j < NA; j++) s.types[size_t(j)] = types[size_t(j)];
  s.nTypes = NA;
  s.resultArg = resultArg;
  s.result = result;
  s.nSlots = K;
  s.append = &appendStateKernel<Step, NA, K, E>;
  return s;
}

// Emits a stateful operation: tries the rows in order wanting per-step values (constants are copied
// into the Pad, so nothing folds); the first match allocates the result in the Pad, makes the slots
// with mkValue and appends the kernel to the three forward lists. No match: the usage error.
ValSuite runStateTable(NodeEmitter &ne, std::span<StateSig const> rows);

template <typename Step, int NA, int K, uint32_t E>
void appendStateKernel(CompiledSheet &cs, ValSuite const &r, ValSuite const *args, BoxedRef const *slots,
                       SlotOverflowFlag *flag)
{
  StateKernel<Step, NA, K, E> k{};
  k.r = r;
  for (int j = 0; j < NA; j++) {
    k.a[size_t(j)] = args[j];
    k.aStride[size_t(j)] = batchStride(args[j].type);
  }
  k.slots = mkStateSlots<K>(slots, flag);
  k.rStride = batchStride(r.type);
  k.rBytes = allocSize(r.type);
  k.n = stepComponents(r.type);
  cs.evalop(k);
}
