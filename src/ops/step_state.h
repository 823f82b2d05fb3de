#pragma once
// State slots of the stateful operations: the values a call site keeps in every step's CellVals, read
// from the lane's previous record and written into its current one. One checked accessor serves every
// such operation: all of a call site's slots are tested against both records before any is touched.
// The kernels over them are the stateful shape of ops/kernel_shapes.h.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>

#include "runtime/boxed.h"
#include "runtime/cell_vals.h"
#include "compiler/compiled_sheet.h"
#include "compiler/sig_table.h"
#include "ops/complex_elem.h"
#include "runtime/cpu_state.h"
#include "values/type_layout.h"
#include "runtime/val_suite.h"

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
  // Slot k's value in a record that passed fit, as T (float, Cf or float elements).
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
