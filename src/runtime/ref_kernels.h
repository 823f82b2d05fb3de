#pragma once
// Kernels of cell references: each step a reference copies the referenced cell's value of the same
// step into its pad value (zero values on the other lanes); its gradient adds into the cell's slot
// of each lane's gradient values. The fused form also stores the copy into the referring cell.
// Stores of computed values, and records that run a scalar reference, an operation and a store
// together, are here too.
#include <array>
#include <complex>
#include <cstdint>
#include <cstring>

#include "runtime/boxed.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "runtime/sheet_program.h"
#include "runtime/val_suite.h"
#include "values/type_layout.h"

// Adds n floats at `from` into the n floats at `to` (unaligned bytes).
inline void addFloatBytes(uint8_t *to, uint8_t const *from, uint32_t n) noexcept
{
  for (uint32_t k = 0; k < n; k++) {
    float a, b;
    memcpy(&a, to + 4 * k, 4);
    memcpy(&b, from + 4 * k, 4);
    a += b;
    memcpy(to + 4 * k, &a, 4);
  }
}

// The zero value of a lane of `n` bytes: all zero, a Beh with status fail.
inline void refZeroLane(uint8_t *dst, uint32_t n, bool beh)
{
  memset(dst, 0, n);
  if (beh) {
    uint32_t fail = 1;
    memcpy(dst, &fail, 4);
  }
}

// Copies Bytes (or `bytes` when 0) of the referenced cell's value per active lane; zero values elsewhere.
template <uint32_t Bytes>
struct RefKernel {
  // The result in the pad, the referenced cell's value, bytes per lane, the result's lane stride.
  ValSuite r;
  BoxedRef src;
  uint32_t bytes;
  uint32_t stride;

  // Runs one batch.
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    uint32_t n = Bytes ? Bytes : bytes;
    uint8_t *out = pad.data() + r.ofsFor<N>();
    int lanes = st.template activeLanes<N>();
    for (int i = 0; i < N; i++) {
      uint8_t *dst = out + uint32_t(i) * stride;
      CellVals const *cv = i < lanes ? st.cur[i] : nullptr;
      if (cv && uint64_t(src.ofs) + n <= cv->bufSize) {
        memcpy(dst, cv->data() + src.ofs, n);
        continue;
      }
      if (cv) cv->reportOverflow(src);
      refZeroLane(dst, n, r.type.isBeh());
    }
  }
};

// A reference whose value is also the referring cell's value: the copy into the pad and the store
// into the cell's slot (skipped for sensor and monitor cells during live runs) in one record.
template <uint32_t Bytes>
struct RefStoreKernel {
  // The reference's result and source, the referring cell's slot and index, bytes and lane stride.
  ValSuite r;
  BoxedRef src;
  BoxedRef dst;
  uint32_t cell;
  uint32_t bytes;
  uint32_t stride;

  // Runs one batch.
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    uint32_t n = Bytes ? Bytes : bytes;
    bool store = true;
    if (st.live && cell < st.compiled->apiDirByCell.size()) {
      uint32_t dir = st.compiled->apiDirByCell[cell];
      store = !(dir == 1 || dir == 3);
    }
    uint8_t *out = pad.data() + r.ofsFor<N>();
    int lanes = st.template activeLanes<N>();
    for (int i = 0; i < N; i++) {
      uint8_t *p = out + uint32_t(i) * stride;
      CellVals *cv = i < lanes ? st.cur[i] : nullptr;
      if (!cv) {
        refZeroLane(p, n, r.type.isBeh());
        continue;
      }
      if (uint64_t(src.ofs) + n <= cv->bufSize) memcpy(p, cv->data() + src.ofs, n);
      else {
        cv->reportOverflow(src);
        refZeroLane(p, n, r.type.isBeh());
      }
      if (store) memcpy(cv->data() + dst.ofs, p, n);
    }
  }
};

// Adds the reference's gradient (Floats floats, or `floats` when 0) into the cell's gradient slot.
template <uint32_t Floats>
struct RefGradKernel {
  // The reference's result, the referenced cell's value, floats per lane, the lane stride.
  ValSuite r;
  BoxedRef src;
  uint32_t floats;
  uint32_t stride;

  // Runs one batch over the value and gradient Pads.
  template <int N>
  void operator()(CpuState &st, Pad &, Pad &gpad, BatchDef<N>) const
  {
    uint32_t n = Floats ? Floats : floats;
    uint8_t const *in = gpad.data() + r.ofsFor<N>();
    if constexpr (N == 8 && (Floats == 1 || Floats == 2)) {
      if constexpr (Floats == 1) {
        float g[8];
        for (int i = 0; i < 8; i++) memcpy(&g[i], in + uint32_t(i) * stride, 4);
        st.incrgrad_F_simd(src, g, BatchDef<8>{});
      }
      else {
        std::complex<float> g[8];
        for (int i = 0; i < 8; i++) {
          float v[2];
          memcpy(v, in + uint32_t(i) * stride, 8);
          g[i] = {v[0], v[1]};
        }
        st.incrgrad_CF_simd(src, g, BatchDef<8>{});
      }
      return;
    }
    int lanes = st.template activeLanes<N>();
    for (int i = 0; i < lanes; i++) {
      CellVals *g = st.gradVals[i];
      if (!g) continue;
      if (uint64_t(src.ofs) + 4ull * n > g->bufSize) {
        g->reportOverflow(src);
        continue;
      }
      uint8_t *to = g->data() + src.ofs;
      uint8_t const *from = in + uint32_t(i) * stride;
      addFloatBytes(to, from, n);
    }
  }
};

// Copies Bytes (or `bytes` when Bytes is 0) per active lane from the pad into the current values;
// nothing for sensor and monitor cells during live runs.
template <uint32_t Bytes>
struct StoreKernel {
  ValSuite src;
  BoxedRef dst;
  uint32_t cell;
  uint32_t bytes;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    if (st.live && cell < st.compiled->apiDirByCell.size()) {
      uint32_t dir = st.compiled->apiDirByCell[cell];
      if (dir == 1 || dir == 3) return;
    }
    uint32_t n = Bytes ? Bytes : bytes;
    uint32_t stride = batchStride(src.type);
    int lanes = st.template activeLanes<N>();
    for (int i = 0; i < lanes; i++) {
      CellVals *cv = st.cur[i];
      if (!cv) continue;
      memcpy(cv->data() + dst.ofs, pad.data() + src.ofsFor<N>() + uint32_t(i) * stride, n);
    }
  }
};

// Scalar references appended one after the other and the operation appended right after them, in one
// record: the references' copies in order, then the operation, as the separate records would run.
template <typename Op, int NRefs = 1>
struct RefThenKernel {
  std::array<RefKernel<4>, NRefs> refs;
  Op op;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N> b) const
  {
    for (RefKernel<4> const &r : refs) r(st, pad, b);
    op(st, pad, b);
  }
};

// Two scalar references appended one after the other, in one record.
struct RefPairKernel {
  std::array<RefKernel<4>, 2> refs;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N> b) const
  {
    refs[0](st, pad, b);
    refs[1](st, pad, b);
  }
};

// An operation and the store of its result into the cell's slot, in one record.
template <typename Op, uint32_t Bytes>
struct OpStoreKernel {
  Op op;
  StoreKernel<Bytes> store;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N> b) const
  {
    op(st, pad, b);
    store(st, pad, b);
  }
};
