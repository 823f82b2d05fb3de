#pragma once
// Kernels of option lists and `with`: per lane, per step, new entries in the run's arena.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ops/kernel_shapes.h"
#include "ops/lane_values.h"
#include "ops/option_values.h"
#include "runtime/arena.h"
#include "runtime/assoc.h"
#include "runtime/exec_list.h"

// One new entry per active lane: key and a copy of the lane's value, in front of the lane's list
// (HasList) or of nothing; inactive lanes get the empty list.
template <bool HasList>
struct OptionEntryKernel {
  ValSuite res;
  ValSuite list;  // unused without HasList
  ValSuite val;
  char const *key;
  uint64_t keyLen;

  template <typename State, typename PadT, int N>
  void operator()(State &st, PadT &pad, BatchDef<N>) const
  {
    kshape::eachActiveLane<N>(kshape::lanesOf<N>(pad, res), st.template activeLanes<N>(), sizeof(Assoc *), [&](int i) {
      Assoc *next = nullptr;
      if constexpr (HasList) std::memcpy(&next, laneAt<N>(pad, list, i), sizeof next);
      Assoc *entry = mkOptionEntry(*st.arena, next, std::string_view(key, keyLen), val.type, laneAt<N>(pad, val, i));
      std::memcpy(laneAt<N>(pad, res, i), &entry, sizeof entry);
    });
  }
};

// `with`: the handle (HandleBytes long, its option list at OptsOfs) with its options merged with
// the lane's list; inactive lanes get an all-zero handle.
template <uint32_t HandleBytes, uint32_t OptsOfs>
struct WithKernel {
  ValSuite res;
  ValSuite handle;
  ValSuite opts;

  template <typename State, typename PadT, int N>
  void operator()(State &st, PadT &pad, BatchDef<N>) const
  {
    kshape::eachActiveLane<N>(kshape::lanesOf<N>(pad, res), st.template activeLanes<N>(), HandleBytes, [&](int i) {
      uint8_t *dst = laneAt<N>(pad, res, i);
      std::memcpy(dst, laneAt<N>(pad, handle, i), HandleBytes);
      Assoc *earlier, *later;
      std::memcpy(&earlier, dst + OptsOfs, sizeof earlier);
      std::memcpy(&later, laneAt<N>(pad, opts, i), sizeof later);
      Assoc *merged = merge(st.arena, earlier, later);
      std::memcpy(dst + OptsOfs, &merged, sizeof merged);
    });
  }
};

// The drawing handle: record pointer, option list.
using WithDrawOpKernel = WithKernel<16, 8>;
// The API handle: kind name pointer and length, option list.
using WithApiKernel = WithKernel<24, 16>;

// A loop or reduction's iteration value: the element written into every lane of the slot, as the
// scalar shapes compute every lane of the batch.
struct IterValueKernel {
  ValSuite slot;
  float v;

  template <typename State, typename PadT, int N>
  void operator()(State &, PadT &pad, BatchDef<N>) const
  {
    kshape::Lanes const out = kshape::lanesOf<N>(pad, slot);
    kshape::eachActiveLane<N>(out, N, sizeof v, [&](int i) { std::memcpy(out.lane(i), &v, sizeof v); });
  }
};
