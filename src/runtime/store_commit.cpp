/*
 * Copies a forward list's computed values from the pad into each lane's current values. Planning
 * sorts the stores by slot, drops those a later one replaces, packs four neighbouring floats into
 * a quad and groups the rest by byte count. A run makes the quads first and then the groups, or
 * walks the stores in emission order when no plan stands. Setting new stores discards the plan, so
 * planning has to follow it.
 */
#include "runtime/store_commit.h"

#include <algorithm>
#include <cstring>
#include <xmmintrin.h>

#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "runtime/ref_kernels.h"

namespace {

template <int N>
constexpr int widthIndex = N == 1 ? 0 : N == 4 ? 1 : 2;

// One store (Bytes per lane when fixed): with `full` every lane of the batch has current values; with
// `live` a sensor or monitor cell keeps what was copied in.
template <int N, uint32_t Bytes>
void storeOne(CpuState &st, uint8_t const *pad, DeferredStore const &s, bool full, bool live)
{
  if (live && storeSkipped(st, s.cell)) return;
  uint32_t const n = Bytes ? Bytes : s.bytes;
  uint8_t const *from = pad + s.from[widthIndex<N>];
  if (full) {
    for (int i = 0; i < N; i++) memcpy(st.cur[i]->data() + s.dst, from + uint32_t(i) * s.stride, n);
    return;
  }
  storeLanes<N>(st, from, s.stride, s.dst, n);
}

// The stores of one byte count (Bytes, or any when 0).
template <int N, uint32_t Bytes>
void storeAll(CpuState &st, uint8_t const *pad, std::vector<DeferredStore> const &stores, bool full, bool live)
{
  for (DeferredStore const &s : stores) storeOne<N, Bytes>(st, pad, s, full, live);
}

// The stores of group g of StoreCommit::groupBytes.
template <int N, int G = 0>
void storeGroup(int g, CpuState &st, uint8_t const *pad, std::vector<DeferredStore> const &stores, bool full,
                bool live)
{
  // Turns the runtime g into a fixed byte count: g = 2 recurses to G = 2 and calls storeAll with
  // 12, giving copies of constant size.
  if constexpr (G < StoreCommit::groups) {
    if (g == G) storeAll<N, StoreCommit::groupBytes[G]>(st, pad, stores, full, live);
    else storeGroup<N, G + 1>(g, st, pad, stores, full, live);
  }
}

int groupOf(uint32_t bytes)
{
  // Stops before the last entry, whose 0 makes storeOne read s.bytes. 12 bytes give group 2; 20
  // match nothing and give 7.
  for (int g = 0; g + 1 < StoreCommit::groups; g++)
    if (StoreCommit::groupBytes[g] == bytes) return g;
  return StoreCommit::groups - 1;
}

// Four scalars into four slots side by side: in a full batch of 4 or 8 lanes, four lanes at a time
// transposed in registers, so that each lane's slots get one 16-byte write.
template <int N>
void storeQuad(CpuState &st, uint8_t const *pad, StoreCommit::Quad const &q, bool full, bool live)
{
  uint32_t const *from = q.from[widthIndex<N>];
  if (live) {
    // One skipped cell rules out the 16-byte write for the whole quad; with none skipped the paths
    // below still apply.
    for (int k = 0; k < 4; k++) {
      if (!storeSkipped(st, q.cell[k])) continue;
      // A quad with a cell that keeps its value: each store by itself.
      for (int j = 0; j < 4; j++) {
        DeferredStore s;
        for (int w = 0; w < 3; w++) s.from[w] = q.from[w][j];
        s.stride = 4;
        s.dst = q.dst + 4 * uint32_t(j);
        s.bytes = 4;
        s.cell = q.cell[j];
        storeOne<N, 4>(st, pad, s, full, true);
      }
      return;
    }
  }
  if constexpr (N > 1) {
    if (full) {
      for (int h = 0; h < N; h += 4) {
        __m128 a = _mm_loadu_ps(reinterpret_cast<float const *>(pad + from[0]) + h);
        __m128 b = _mm_loadu_ps(reinterpret_cast<float const *>(pad + from[1]) + h);
        __m128 c = _mm_loadu_ps(reinterpret_cast<float const *>(pad + from[2]) + h);
        __m128 d = _mm_loadu_ps(reinterpret_cast<float const *>(pad + from[3]) + h);
        // Before this, a holds the first store's values for lanes h to h + 3; after it, a holds
        // all four stores' values for lane h.
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(reinterpret_cast<float *>(st.cur[h]->data() + q.dst), a);
        _mm_storeu_ps(reinterpret_cast<float *>(st.cur[h + 1]->data() + q.dst), b);
        _mm_storeu_ps(reinterpret_cast<float *>(st.cur[h + 2]->data() + q.dst), c);
        _mm_storeu_ps(reinterpret_cast<float *>(st.cur[h + 3]->data() + q.dst), d);
      }
      return;
    }
  }
  int lanes = st.template activeLanes<N>();
  for (int i = 0; i < lanes; i++) {
    CellVals *cv = st.cur[i];
    if (!cv) continue;
    // The words here are four stores of one lane, not four lanes: k picks the store, and lane i =
    // 2 reads 8 bytes past from[k].
    storeWords<4>(cv->data() + q.dst, [&](int k) __attribute__((always_inline)) -> uint32_t {
      uint32_t x;
      memcpy(&x, pad + from[k] + 4 * uint32_t(i), 4);
      return x;
    });
  }
}

// The quads of a full batch outside a live run: every lane has current values and takes every store.
template <int N>
void storeQuadsFull(CpuState &st, uint8_t const *pad, std::vector<StoreCommit::QuadAt> const &quads)
{
  auto ld = [pad](uint32_t ofs, int h) { return _mm_loadu_ps(reinterpret_cast<float const *>(pad + ofs) + h); };
  if constexpr (N == 1) {
    uint8_t *out = st.cur[0]->data();
    for (StoreCommit::QuadAt const &q : quads) {
      // A single lane needs no transpose: the unpacks give (v0, v1) and (v2, v3), and movelh joins
      // them in slot order.
      __m128 const ab = _mm_unpacklo_ps(_mm_load_ss(reinterpret_cast<float const *>(pad + q.from[0])),
                                        _mm_load_ss(reinterpret_cast<float const *>(pad + q.from[1])));
      __m128 const cd = _mm_unpacklo_ps(_mm_load_ss(reinterpret_cast<float const *>(pad + q.from[2])),
                                        _mm_load_ss(reinterpret_cast<float const *>(pad + q.from[3])));
      _mm_storeu_ps(reinterpret_cast<float *>(out + q.dst), _mm_movelh_ps(ab, cd));
    }
  }
  else {
    uint8_t *out[N];
    for (int i = 0; i < N; i++) out[i] = st.cur[i]->data();
    for (StoreCommit::QuadAt const &q : quads) {
      for (int h = 0; h < N; h += 4) {
        __m128 a = ld(q.from[0], h), b = ld(q.from[1], h), c = ld(q.from[2], h), d = ld(q.from[3], h);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(reinterpret_cast<float *>(out[h] + q.dst), a);
        _mm_storeu_ps(reinterpret_cast<float *>(out[h + 1] + q.dst), b);
        _mm_storeu_ps(reinterpret_cast<float *>(out[h + 2] + q.dst), c);
        _mm_storeu_ps(reinterpret_cast<float *>(out[h + 3] + q.dst), d);
      }
    }
  }
}

// The stride matters as well as the size, because the quad paths load four adjacent lanes with one
// 16-byte read.
bool isScalarStore(DeferredStore const &s) { return s.bytes == 4 && s.stride == 4; }

} // namespace

void StoreCommit::set(std::vector<DeferredStore> stores)
{
  ordered = std::move(stores);
  quads.clear();
  for (auto &q : quadsAt) q.clear();
  for (auto &g : singles) g.clear();
  planned = false;
}

void StoreCommit::plan()
{
  set(std::move(ordered));
  std::vector<DeferredStore> byDst = ordered;
  // The sort must be stable: stores with equal dst keep their emission order, so the last one met
  // below is the one that has to win.
  std::stable_sort(byDst.begin(), byDst.end(), [](DeferredStore const &a, DeferredStore const &b) { return a.dst < b.dst; });
  std::vector<DeferredStore> kept;
  uint64_t end = 0;
  for (DeferredStore const &s : byDst) {
    if (!kept.empty() && kept.back().dst == s.dst && kept.back().bytes == s.bytes && end == uint64_t(s.dst) + s.bytes) {
      kept.back() = s;
      continue;
    }
    // A partial overlap, such as 8 bytes at 16 followed by 4 at 20 (end 24 > 20), depends on
    // emission order. Returning here leaves planned false and the groups empty, so run() uses the
    // ordered list.
    if (!kept.empty() && end > s.dst) return;
    kept.push_back(s);
    end = std::max(end, uint64_t(s.dst) + s.bytes);
  }
  for (size_t i = 0; i < kept.size();) {
    DeferredStore const &s = kept[i];
    // Slots 16, 20, 24, 28 make a quad. With 32 in place of 28, the store at 16 becomes a single
    // and the search resumes at 20.
    bool quad = i + 4 <= kept.size();
    for (size_t k = 0; quad && k < 4; k++) {
      DeferredStore const &t = kept[i + k];
      quad = isScalarStore(t) && t.dst == s.dst + 4 * k;
    }
    if (!quad) {
      singles[groupOf(s.bytes)].push_back(s);
      i++;
      continue;
    }
    Quad q{};
    q.dst = s.dst;
    for (size_t k = 0; k < 4; k++) {
      for (int w = 0; w < 3; w++) q.from[w][k] = kept[i + k].from[w];
      q.cell[k] = kept[i + k].cell;
    }
    quads.push_back(q);
    for (int w = 0; w < 3; w++) {
      QuadAt qa{};
      for (int k = 0; k < 4; k++) qa.from[k] = q.from[w][k];
      qa.dst = q.dst;
      quadsAt[w].push_back(qa);
    }
    i += 4;
  }
  planned = true;
}

template <int N>
void StoreCommit::run(CpuState &st, Pad &pad) const
{
  uint8_t const *p = pad.data();
  // With curBytes at 0 the batch takes the paths that check each lane for null.
  bool const full = st.template activeLanes<N>() == N && st.curBytes != 0;
  bool const live = st.live;
  if (!planned) {
    storeAll<N, 0>(st, p, ordered, full, live);
    return;
  }
  // storeQuadsFull checks neither cells nor lanes, so both conditions are needed.
  if (full && !live) storeQuadsFull<N>(st, p, quadsAt[widthIndex<N>]);
  else
    for (Quad const &q : quads) storeQuad<N>(st, p, q, full, live);
  // Running these after the quads is harmless, as plan() keeps no two overlapping stores.
  for (int g = 0; g < groups; g++) storeGroup<N>(g, st, p, singles[g], full, live);
}

// The template's body is in this source file, so each width that callers use has to be
// instantiated here to link.
template void StoreCommit::run<1>(CpuState &, Pad &) const;
template void StoreCommit::run<4>(CpuState &, Pad &) const;
template void StoreCommit::run<8>(CpuState &, Pad &) const;
