// What the sparklines keep of traces between frames: columns, interleaved samples, folded samples.
// Index: row maxima and transposes · a trace's columns · a trace list's interleaved samples · samples kept from a range's pass
#include "ui/trace_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <emmintrin.h>

#include "runtime/boxed.h"
#include "runtime/cell_vals.h"
#include "sim/trace.h"
#include "ui/trace_read.h"

namespace {

// ---- row maxima and transposes

// The largest |x| of each slot into mx over one step's row: std::max(m, |x|), so NaN never raises
// it. Eight slots at a time, which the compiler turns into vector code.
void foldRowMax(float *__restrict mx, uint8_t const *__restrict row, uint64_t floats)
{
  auto one = [](float m, float x) {
    x = std::abs(x);
    return m < x ? x : m;
  };
  uint64_t k = 0;
  for (; k + 8 <= floats; k += 8) {
    float x[8], m[8];
    memcpy(x, row + 4 * k, sizeof x);
    memcpy(m, mx + k, sizeof m);
    for (int j = 0; j < 8; j++) m[j] = one(m[j], x[j]);
    memcpy(mx + k, m, sizeof m);
  }
  for (; k < floats; k++) {
    float x;
    memcpy(&x, row + 4 * k, 4);
    mx[k] = one(mx[k], x);
  }
}

// Steps s0 .. s0 + n (n <= columnBlock) of the rows into the columns and the slots' maxima: a block
// of steps per slot, so that the rows stay in cache while each column gets its stretch.
constexpr int64_t columnBlock = 16;
void transposeSteps(TraceColumns &c, CellVals const *const *vals, int64_t s0, int64_t n)
{
  uint8_t const *rows[columnBlock];
  for (int64_t j = 0; j < n; j++) {
    rows[j] = vals[s0 + j]->data();
    foldRowMax(c.absMax.data(), rows[j], c.floats);
  }
  float *__restrict out = c.data.get() + s0;
  uint64_t const steps = uint64_t(c.steps);
  for (uint64_t k = 0; k < c.floats; k++, out += steps)
    for (int64_t j = 0; j < n; j++) memcpy(out + j, rows[j] + 4 * k, 4);
}

} // namespace

// ---- a trace's columns

namespace {

// The trace's columns when they were made and are still kept.
TraceColumns const *keptColumns(TraceCache &cache, Trace const &trace)
{
  int64_t const steps = trace.size();
  for (auto &c : cache.columns)
    if (c.traceId == trace.uniqueId && c.steps == steps) {
      c.lastUse = ++cache.uses;
      return &c;
    }
  return nullptr;
}

} // namespace

TraceColumns const *traceColumns(TraceCache &cache, Trace const &trace)
{
  if (TraceColumns const *c = keptColumns(cache, trace)) return c;
  int64_t const steps = trace.size();
  if (steps == 0 || !trace.vals[0]) return nullptr;
  uint64_t const bytes = trace.vals[0]->bufSize;
  for (CellVals const *v : trace.vals)
    if (!v || v->bufSize != bytes) return nullptr;
  uint64_t const floats = bytes / 4;
  uint64_t const need = floats * uint64_t(steps);
  if (need * 4 > columnCacheBytes / 4) return nullptr;
  // Room for it: the least recently used go first; the last of them gives its memory.
  auto held = [&] {
    uint64_t n = 0;
    for (auto const &c : cache.columns) n += c.capacity * 4;
    return n;
  };
  TraceColumns c;
  while (!cache.columns.empty() && held() + need * 4 > columnCacheBytes) {
    auto oldest = std::min_element(cache.columns.begin(), cache.columns.end(),
      [](TraceColumns const &a, TraceColumns const &b) { return a.lastUse < b.lastUse; });
    c.data = std::move(oldest->data);
    c.capacity = oldest->capacity;
    c.absMax = std::move(oldest->absMax);
    cache.columns.erase(oldest);
  }
  if (c.capacity < need || !c.data) {
    c.data = std::make_unique_for_overwrite<float[]>(need);
    c.capacity = need;
  }
  c.traceId = trace.uniqueId;
  c.steps = steps;
  c.floats = floats;
  c.lastUse = ++cache.uses;
  c.absMax.assign(floats, 0.0f);
  CellVals const *const *vals = trace.vals.data();
  for (int64_t s0 = 0; s0 < steps; s0 += columnBlock) transposeSteps(c, vals, s0, std::min(columnBlock, steps - s0));
  cache.columns.push_back(std::move(c));
  return &cache.columns.back();
}

// ---- a trace list's interleaved samples

bool GroupColumns::matches(std::vector<Trace const *> const &list) const
{
  if (list.size() != ids.size()) return false;
  for (size_t r = 0; r < list.size(); r++)
    if (!list[r] || list[r]->uniqueId != ids[r] || list[r]->size() != steps) return false;
  return true;
}

GroupColumns const *keptGroup(TraceCache &cache, std::vector<Trace const *> const &traces)
{
  for (auto &g : cache.groups)
    if (g.matches(traces)) {
      g.lastUse = ++cache.uses;
      return &g;
    }
  return nullptr;
}

GroupColumns const *groupColumns(TraceCache &cache, std::vector<Trace const *> const &traces)
{
  if (GroupColumns const *g = keptGroup(cache, traces)) return g;
  if (traces.empty() || !traces[0] || traces[0]->size() == 0 || !traces[0]->vals[0]) return nullptr;
  int64_t const steps = traces[0]->size();
  uint64_t const bytes = traces[0]->vals[0]->bufSize;
  for (Trace const *t : traces) {
    if (!t || t->size() != steps) return nullptr;
    for (CellVals const *v : t->vals)
      if (!v || v->bufSize != bytes) return nullptr;
  }
  size_t const R = traces.size();
  uint64_t const floats = bytes / 4;
  uint64_t const need = floats * uint64_t(steps) * R;
  if (need * 4 > columnCacheBytes / 2) return nullptr;
  GroupColumns g;
  if (cache.groups.size() >= groupCacheCount) {
    auto oldest = std::min_element(cache.groups.begin(), cache.groups.end(),
      [](GroupColumns const &a, GroupColumns const &b) { return a.lastUse < b.lastUse; });
    g.data = std::move(oldest->data);
    g.capacity = oldest->capacity;
    g.absMax = std::move(oldest->absMax);
    g.ids = std::move(oldest->ids);
    cache.groups.erase(oldest);
  }
  if (g.capacity < need || !g.data) {
    g.data = std::make_unique_for_overwrite<float[]>(need);
    g.capacity = need;
  }
  g.ids.clear();
  for (Trace const *t : traces) g.ids.push_back(t->uniqueId);
  g.steps = steps;
  g.floats = floats;
  g.lastUse = ++cache.uses;
  g.absMax.assign(floats * R, 0.0f);
  // Blocks of steps of every trace, so that the rows stay in cache while each slot's stretch of
  // columnBlock x R samples is written in order.
  std::vector<uint8_t const *> rows(R * size_t(columnBlock));
  for (int64_t s0 = 0; s0 < steps; s0 += columnBlock) {
    int64_t const n = std::min(columnBlock, steps - s0);
    for (size_t r = 0; r < R; r++)
      for (int64_t j = 0; j < n; j++) {
        uint8_t const *row = traces[r]->vals[size_t(s0 + j)]->data();
        rows[size_t(j) * R + r] = row;
        foldRowMax(g.absMax.data() + r * floats, row, floats);
      }
    float *__restrict out = g.data.get() + uint64_t(s0) * R;
    size_t const m = size_t(n) * R;
    uint8_t const *const *rp = rows.data();
    uint64_t const slotFloats = uint64_t(steps) * R;
    // Stores that bypass the cache: the list's memory is written whole and read back a cell at a
    // time, long after, so reading its old contents in first is wasted. Four slots of four rows at a
    // time, moved as bits (a 4 x 4 transpose), when every slot's stretch starts on 16 bytes.
    // Then a block's rows (n x R) come in fours too, n being columnBlock or the steps left.
    static_assert(columnBlock % 4 == 0);
    uint64_t k = 0;
    if (slotFloats % 4 == 0 && reinterpret_cast<uintptr_t>(out) % 16 == 0) {
      for (; k + 4 <= floats; k += 4, out += 4 * slotFloats) {
        for (size_t i = 0; i < m; i += 4) {
          __m128 r0 = _mm_loadu_ps(reinterpret_cast<float const *>(rp[i] + 4 * k));
          __m128 r1 = _mm_loadu_ps(reinterpret_cast<float const *>(rp[i + 1] + 4 * k));
          __m128 r2 = _mm_loadu_ps(reinterpret_cast<float const *>(rp[i + 2] + 4 * k));
          __m128 r3 = _mm_loadu_ps(reinterpret_cast<float const *>(rp[i + 3] + 4 * k));
          _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
          _mm_stream_ps(out + i, r0);
          _mm_stream_ps(out + slotFloats + i, r1);
          _mm_stream_ps(out + 2 * slotFloats + i, r2);
          _mm_stream_ps(out + 3 * slotFloats + i, r3);
        }
      }
    }
    for (; k < floats; k++, out += slotFloats)
      for (size_t i = 0; i < m; i++) {
        int v;
        memcpy(&v, rp[i] + 4 * k, 4);
        _mm_stream_si32(reinterpret_cast<int *>(out + i), v);
      }
  }
  _mm_sfence();
  cache.groups.push_back(std::move(g));
  return &cache.groups.back();
}

// ---- samples kept from a range's pass

namespace {

// The column of a float value of the trace, when kept.
float const *keptColumn(TraceCache &cache, Trace const &trace, BoxedRef const &ref)
{
  if (ref.ofs % 4 != 0 || !ref.type.isComplete() || ref.type.kind() != TK_F) return nullptr;
  TraceColumns const *c = keptColumns(cache, trace);
  return c && uint64_t(ref.ofs) / 4 < c->floats ? c->column(uint64_t(ref.ofs) / 4) : nullptr;
}

} // namespace

float const *floatSamples(TraceCache &cache, Trace const &trace, BoxedRef const &ref)
{
  if (float const *x = keptColumn(cache, trace, ref)) return x;
  for (size_t i = 0; i < cache.foldedUsed; i++) {
    FoldedColumn const &c = cache.folded[i];
    if (c.traceId == trace.uniqueId && c.steps == trace.size() && c.ofs == ref.ofs && c.type == ref.type) return c.samples.data();
  }
  return nullptr;
}

float foldFloats(TraceCache &cache, float m, Trace const &trace, StepReader &rd)
{
  TraceColumns const *cols = rd.ref.ofs % 4 == 0 ? traceColumns(cache, trace) : nullptr;
  if (cols && uint64_t(rd.ref.ofs) / 4 < cols->floats) {
    float const x = cols->absMax[uint64_t(rd.ref.ofs) / 4];
    return std::max(m, x);
  }
  if (cache.foldedUsed == cache.folded.size()) cache.folded.emplace_back();
  FoldedColumn &c = cache.folded[cache.foldedUsed];
  size_t const n = trace.vals.size();
  c.samples.resize(n);
  bool every = true;
  // Each step's values are a block of their own: fetch the header and the value a few steps ahead.
  constexpr size_t ahead = 16;
  for (size_t step = 0; step < n; step++) {
    if (step + ahead < n) {
      if (CellVals const *v = trace.vals[step + ahead]) {
        __builtin_prefetch(v);
        __builtin_prefetch(v->data() + rd.ref.ofs);
      }
    }
    uint8_t const *p = rd.at(trace, step);
    if (!p) {
      every = false;
      continue;
    }
    float x = rdF(p);
    c.samples[step] = x;
    m = std::max(m, std::abs(x));
  }
  if (every) {
    c.traceId = trace.uniqueId;
    c.steps = int64_t(n);
    c.ofs = rd.ref.ofs;
    c.type = rd.ref.type;
    cache.foldedUsed++;
  }
  return m;
}
