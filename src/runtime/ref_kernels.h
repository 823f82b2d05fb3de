#pragma once
// Kernels of cell references: each step a reference copies the referenced cell's value of the same
// step into its pad value (zero values on the other lanes); its gradient adds into the cell's slot
// of each lane's gradient values. A value stored earlier in the same list is copied from the pad value
// it is stored from (the stores themselves are made at the list's end, runtime/store_commit.h). The
// fused form also stores the copy into the referring cell.
// Stores of computed values, and records that run a scalar reference, an operation and a store
// together, are here too.
#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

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

// True when a store into the cell is skipped: a sensor or monitor cell during a live run.
inline bool storeSkipped(CpuState const &st, uint32_t cell)
{
  if (!st.live || cell >= st.compiled->apiDirByCell.size()) return false;
  uint32_t dir = st.compiled->apiDirByCell[cell];
  return dir == 1 || dir == 3;
}

// Writes lane(0) .. lane(N - 1) (N of 4 or 8), called in that order, as N words side by side at `out`:
// built in vector registers and stored whole, four at a time.
template <int N, typename Lane>
[[gnu::always_inline]] inline void storeWords(uint8_t *out, Lane &&lane)
{
  static_assert(N % 4 == 0);
  for (int q = 0; q < N; q += 4) {
    int32_t const w0 = int32_t(lane(q));
    int32_t const w1 = int32_t(lane(q + 1));
    int32_t const w2 = int32_t(lane(q + 2));
    int32_t const w3 = int32_t(lane(q + 3));
    __m128i const lo = _mm_unpacklo_epi32(_mm_cvtsi32_si128(w0), _mm_cvtsi32_si128(w1));
    __m128i const hi = _mm_unpacklo_epi32(_mm_cvtsi32_si128(w2), _mm_cvtsi32_si128(w3));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 4 * q), _mm_unpacklo_epi64(lo, hi));
  }
}

// Copies Bytes (or `bytes` when 0) of the referenced cell's value per active lane into the lanes at `out`
// (`stride` bytes apart); zero values elsewhere.
template <int N, uint32_t Bytes>
inline void refLanes(CpuState &st, uint8_t *out, BoxedRef const &src, uint32_t bytes, uint32_t stride, bool beh)
{
  uint32_t const n = Bytes ? Bytes : bytes;
  int lanes = st.template activeLanes<N>();
  if constexpr (N > 1 && Bytes == 4) {
    if (stride == 4 && lanes == N && uint64_t(src.ofs) + 4 <= st.curBytes) {
      // Every lane active with room for the value: nothing to check per lane.
      storeWords<N>(out, [&](int i) __attribute__((always_inline)) -> uint32_t {
        uint32_t x;
        memcpy(&x, st.cur[i]->data() + src.ofs, 4);
        return x;
      });
      return;
    }
    if (stride == 4) {
      // Lanes of one float side by side: built in a register and written at once, so that the vector
      // loads of the operation reading them are served from whole stores.
      auto lane = [&](int i) __attribute__((always_inline)) -> uint32_t {
        CellVals const *cv = i < lanes ? st.cur[i] : nullptr;
        uint32_t x = beh ? 1u : 0u;
        if (cv && uint64_t(src.ofs) + 4 <= cv->bufSize) memcpy(&x, cv->data() + src.ofs, 4);
        else if (cv) cv->reportOverflow(src);
        return x;
      };
      storeWords<N>(out, lane);
      return;
    }
  }
  for (int i = 0; i < N; i++) {
    uint8_t *dst = out + uint32_t(i) * stride;
    CellVals const *cv = i < lanes ? st.cur[i] : nullptr;
    if (cv && uint64_t(src.ofs) + n <= cv->bufSize) {
      memcpy(dst, cv->data() + src.ofs, n);
      continue;
    }
    if (cv) cv->reportOverflow(src);
    refZeroLane(dst, n, beh);
  }
}

// The copy of storedLanes when every lane of the batch holds the value.
template <int N, uint32_t Bytes>
[[gnu::always_inline]] inline void storedFullLanes(uint8_t *out, uint8_t const *from, uint32_t n, uint32_t stride)
{
  // The lanes with the padding between them: one copy of fixed size (no pad reader looks at padding).
  constexpr uint32_t padded = (Bytes + 15) & ~15u;
  if (Bytes && stride == Bytes) memcpy(out, from, size_t(N) * Bytes);
  else if (Bytes && stride == padded) memcpy(out, from, size_t(N - 1) * padded + Bytes);
  else
    for (int i = 0; i < N; i++) memcpy(out + uint32_t(i) * stride, from + uint32_t(i) * stride, n);
}

// The same copy from the pad value `from` (lanes `stride` bytes apart) that this step's store into the
// referenced cell's slot copies from: what the store left in the current values, read without them.
// A full batch is one copy of the lanes side by side.
template <int N, uint32_t Bytes>
[[gnu::always_inline]] inline void storedLanes(CpuState &st, uint8_t *out, uint8_t const *from, BoxedRef const &src, uint32_t bytes,
                        uint32_t stride, bool beh)
{
  uint32_t const n = Bytes ? Bytes : bytes;
  int lanes = st.template activeLanes<N>();
  if (uint64_t(src.ofs) + n <= st.curBytes) {
    if (lanes == N) storedFullLanes<N, Bytes>(out, from, n, stride);
    else {
      // Every active lane has room for the value (curBytes is their fewest bytes): no check per lane.
      for (int i = 0; i < lanes; i++) memcpy(out + uint32_t(i) * stride, from + uint32_t(i) * stride, n);
      for (int i = lanes; i < N; i++) refZeroLane(out + uint32_t(i) * stride, n, beh);
    }
    return;
  }
  for (int i = 0; i < N; i++) {
    uint8_t *dst = out + uint32_t(i) * stride;
    CellVals const *cv = i < lanes ? st.cur[i] : nullptr;
    if (cv && uint64_t(src.ofs) + n <= cv->bufSize) {
      memcpy(dst, from + uint32_t(i) * stride, n);
      continue;
    }
    if (cv) cv->reportOverflow(src);
    refZeroLane(dst, n, beh);
  }
}

// storedLanes of a float, lanes side by side, in a batch with lanes left over whose active lanes all
// have room for it: every lane copied at once, the lanes left over set to zero after.
template <int N>
[[gnu::always_inline]] inline void storedLeftOver(CpuState &st, uint8_t *out, uint8_t const *from, bool beh)
{
  memcpy(out, from, 4 * size_t(N));
  for (int i = st.template activeLanes<N>(); i < N; i++) refZeroLane(out + 4 * uint32_t(i), 4, beh);
}

// No pad value: the reference reads the current values.
inline constexpr uint32_t notStored = ~0u;

// A reference's record at width W: the pad offsets of that width only. With `from` set, the stored
// value is read from the pad (unless a live run keeps the cell's copied-in value instead).
template <uint32_t Bytes, int W>
struct alignas(8) RefAt {
  BoxedRef src;
  uint32_t out;
  uint32_t bytes;
  uint32_t stride;
  uint32_t from;
  bool beh;

  [[gnu::always_inline]] void operator()(CpuState &st, Pad &pad, BatchDef<W>) const
  {
    uint32_t const n = Bytes ? Bytes : bytes;
    // The common cases first, with nothing to check per lane; the others out of line, so that the
    // record's own code stays small.
    if (from != notStored) {
      if (uint64_t(src.ofs) + n <= st.directBytes) {
        storedFullLanes<W, Bytes>(pad.data() + out, pad.data() + from, n, stride);
        return;
      }
      if constexpr (W > 1 && Bytes == 4) {
        if (stride == 4 && uint64_t(src.ofs) + 4 <= st.storedBytes) {
          storedLeftOver<W>(st, pad.data() + out, pad.data() + from, beh);
          return;
        }
      }
    }
    else if constexpr (W == 1) {
      if (st.curBytes && uint64_t(src.ofs) + n <= st.curBytes) {
        memcpy(pad.data() + out, st.cur[0]->data() + src.ofs, n);
        return;
      }
    }
    slow(st, pad);
  }
  [[gnu::noinline]] void slow(CpuState &st, Pad &pad) const
  {
    if (from != notStored && !storeSkipped(st, src.cell))
      storedLanes<W, Bytes>(st, pad.data() + out, pad.data() + from, src, bytes, stride, beh);
    else refLanes<W, Bytes>(st, pad.data() + out, src, bytes, stride, beh);
  }
};

// Copies Bytes (or `bytes` when 0) of the referenced cell's value per active lane; zero values elsewhere.
template <uint32_t Bytes>
struct RefKernel {
  // The result in the pad, the referenced cell's value, bytes per lane, the result's lane stride.
  ValSuite r;
  BoxedRef src;
  uint32_t bytes;
  uint32_t stride;
  // The pad value stored into the cell's slot earlier in the same list, at widths 1, 4 and 8 (the
  // deferred store's `from`); notStored when the value is read from the current values.
  std::array<uint32_t, 3> from = {notStored, notStored, notStored};

  // Runs one batch.
  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N> b) const
  {
    forWidth<N>()(st, pad, b);
  }
  // The record of width W.
  template <int W>
  RefAt<Bytes, W> forWidth() const
  {
    return {src, r.ofsFor<W>(), bytes, stride, from[W == 1 ? 0 : W == 4 ? 1 : 2], r.type.isBeh()};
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
    bool store = !storeSkipped(st, cell);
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

// Copies n bytes per active lane from the lanes at `from` (`stride` bytes apart) into the current
// values at dstOfs.
template <int N>
inline void storeLanes(CpuState &st, uint8_t const *from, uint32_t stride, uint32_t dstOfs, uint32_t n)
{
  int lanes = st.template activeLanes<N>();

  for (int i = 0; i < lanes; i++) {
    CellVals *cv = st.cur[i];
    if (!cv) continue;
    memcpy(cv->data() + dstOfs, from + uint32_t(i) * stride, n);
  }
}

// A store's record at width W: the pad offset of that width only.
template <uint32_t Bytes, int W>
struct alignas(8) StoreAt {
  uint32_t from;
  uint32_t stride;
  uint32_t dstOfs;
  uint32_t cell;
  uint32_t bytes;

  void operator()(CpuState &st, Pad &pad, BatchDef<W>) const
  {
    if (storeSkipped(st, cell)) return;
    storeLanes<W>(st, pad.data() + from, stride, dstOfs, Bytes ? Bytes : bytes);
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
    if (storeSkipped(st, cell)) return;
    storeLanes<N>(st, pad.data() + src.ofsFor<N>(), batchStride(src.type), dst.ofs, Bytes ? Bytes : bytes);
  }
  // The record of width W.
  template <int W>
  StoreAt<Bytes, W> forWidth() const
  {
    return {src.ofsFor<W>(), batchStride(src.type), dst.ofs, cell, bytes};
  }
};

// A deferred store made where it stands, for a reader that needs the value in the current values
// before the list's end.
struct StoreNowKernel {
  DeferredStore s;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    if (storeSkipped(st, s.cell)) return;
    storeLanes<N>(st, pad.data() + s.from[N == 1 ? 0 : N == 4 ? 1 : 2], s.stride, s.dst, s.bytes);
  }
};

// Scalar references and the operation reading them at width W. The references' copies are made (the
// gradient lists and the pad's values read them); when every reference reads a value stored earlier in
// the list and every lane of the batch holds it, the operation reads the stored values where the
// copies come from (`direct`), so that it does not wait for the copies. During a live run, where a
// sensor cell keeps the value copied in, it reads the copies.
template <typename RefsW, typename OpW, int W>
struct alignas(8) RefThenAt {
  RefsW refs;
  OpW op;
  OpW direct;
  // 0 without a direct form; else the end of the furthest referenced slot.
  uint32_t end;

  [[gnu::always_inline]] void operator()(CpuState &st, Pad &pad, BatchDef<W> b) const
  {
    refs(st, pad, b);
    if (readsDirect(st)) direct(st, pad, b);
    else op(st, pad, b);
  }
  // The same, giving the result's lanes as well (an operation with a value form).
  [[gnu::always_inline]] auto value(CpuState &st, Pad &pad, BatchDef<W> b) const
    requires requires(OpW const &o, CpuState &s, Pad &p) { o.value(s, p, BatchDef<W>{}); }
  {
    refs(st, pad, b);
    return readsDirect(st) ? direct.value(st, pad, b) : op.value(st, pad, b);
  }
  // True when the operation may read the stored values themselves.
  [[gnu::always_inline]] bool readsDirect(CpuState const &st) const { return end && end <= st.directBytes; }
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
    forWidth<N>()(st, pad, b);
  }
  // The record of width W: the references, then the operation, each in its form for W.
  template <int W>
  auto forWidth() const
  {
    using OpW = decltype(widthForm<W>(op));
    OpW opW = widthForm<W>(op), direct = opW;
    uint32_t end = 0;
    std::array<RefAt<4, W>, NRefs> rw;
    for (int i = 0; i < NRefs; i++) {
      rw[size_t(i)] = refs[size_t(i)].template forWidth<W>();
      if constexpr (requires { direct.readingFrom(0u, 0u); }) {
        if (end != notStored && rw[size_t(i)].from != notStored) {
          direct = direct.readingFrom(rw[size_t(i)].out, rw[size_t(i)].from);
          end = std::max(end, rw[size_t(i)].src.ofs + 4);
        }
        else end = notStored;
      }
      else end = notStored;
    }
    if (end == notStored) end = 0;
    if constexpr (NRefs == 1) return RefThenAt<RefAt<4, W>, OpW, W>{rw[0], opW, direct, end};
    else {
      static_assert(NRefs == 2);
      using Refs = KernelPair<RefAt<4, W>, RefAt<4, W>>;
      return RefThenAt<Refs, OpW, W>{Refs{rw[0], rw[1]}, opW, direct, end};
    }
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
  // The record of width W.
  template <int W>
  KernelPair<RefAt<4, W>, RefAt<4, W>> forWidth() const
  {
    return {refs[0].template forWidth<W>(), refs[1].template forWidth<W>()};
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
  // The record of width W.
  template <int W>
  auto forWidth() const
  {
    return KernelPair<decltype(widthForm<W>(op)), StoreAt<Bytes, W>>{widthForm<W>(op), store.template forWidth<W>()};
  }
};
