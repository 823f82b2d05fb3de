#include "ui/view_trace.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <emmintrin.h>
#include <epoxy/gl.h>
#include <imgui.h>

#include "base/graph_colors.h"
#include "base/hash.h"
#include "base/repr.h"
#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "doc/param_suite.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "runtime/logic_values.h"
#include "ui/draw_info.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "render/g8.h"
#include "ui/frame_cache.h"
#include "ui/layout_sheet.h"
#include "ui/trace_envelope.h"
#include "ui/ui_state.h"
#include "ui/util_view.h"
#include "ui/view_matrix.h"
#include "values/type_layout.h"

namespace {

// The bytes of a cell's value at a step, or null (reported once per reader) when the reference
// reaches past them.
struct StepReader {
  BoxedRef ref;
  uint32_t size;
  bool reported = false;

  explicit StepReader(BoxedRef const &r) : ref(r), size(r.type.isComplete() ? allocSize(r.type) : 0) {}
  TypeTag type() const { return ref.type; }
  uint8_t const *at(CellVals const *vals)
  {
    if (!vals) return nullptr;
    if (vals->bufSize < uint64_t(ref.ofs) + size) {
      if (!reported) vals->reportOverflow(ref);
      reported = true;
      return nullptr;
    }
    return vals->data() + ref.ofs;
  }
  uint8_t const *at(Trace const &trace, size_t step) { return step < trace.vals.size() ? at(trace.vals[step]) : nullptr; }
};

// The bytes of a debug probe at a step: a constant's in the compiled sheet's constant area (the same
// at every step), a computed one's in the step's pad at the trace's batch width and lane; null for
// other scopes, other batch widths, a step without a pad, or an offset past the bytes there.
struct ProbeReader {
  TypeTag t;
  uint8_t const *constant = nullptr;
  bool inPad = false;
  uint64_t ofs = 0;
  uint32_t size = 0;

  ProbeReader(Trace const &trace, DebugTestPoint const &p) : t(p.val.type), size(p.val.type.isComplete() ? allocSize(p.val.type) : 0)
  {
    if (p.val.isConstant()) {
      CompiledSheet const *cs = trace.compiled.get();
      if (cs && uint64_t(p.val.ofs[0]) + size <= cs->constData.size()) constant = cs->constPtr(p.val);
    }
    else if (p.val.isPad()) {
      int w = debugBatchIndex(trace.batchWidth);
      inPad = w >= 0;
      if (inPad) ofs = uint64_t(p.val.ofs[w]) + uint64_t(std::max(trace.laneIndex, 0)) * batchStride(t);
    }
  }
  TypeTag type() const { return t; }
  uint8_t const *at(Trace const &trace, size_t step) const
  {
    if (constant) return step < trace.vals.size() ? constant : nullptr;
    if (!inPad) return nullptr;
    Pad const *pad = trace.getPad(int(std::min<size_t>(step, size_t(INT32_MAX))));
    if (!pad || ofs + size > pad->size) return nullptr;
    return pad->data() + ofs;
  }
};

float rdF(uint8_t const *p)
{
  float v;
  memcpy(&v, p, 4);
  return v;
}

Check const *rdCheck(uint8_t const *p)
{
  Check const *c;
  memcpy(&c, p, sizeof c);
  return c;
}

Beh rdBeh(uint8_t const *p)
{
  Beh b;
  memcpy(static_cast<void *>(&b), p, sizeof b);
  return b;
}

float checkStatusSample(uint32_t s)
{
  switch (s) {
    case 0: return 0.0f;
    case 1: return 1.0f;
    case 2: return -1.0f;
    default: return -2.0f;
  }
}

} // namespace

std::ostream &operator<<(std::ostream &os, TraceVisInfo const &v)
{
  return os << "TraceVisInfo(type=" << v.type << ", color=" << v.color << ", dataIndex=" << v.dataIndex
            << ", dataCount=" << v.dataCount << ", stride=" << v.stride << ", alpha=" << v.alpha << ", thick=" << v.thick << ")";
}

TraceVisRows traceVisRows(TypeTag t, UiState const &view, SheetLayoutCell const &layout, DrawInfo const &info)
{
  switch (t.kind()) {
    case TK_F:
    case TK_bool: return {1, 1, TraceVisSeries};
    case TK_CF: return {2, 1, TraceVisSeries};
    case TK_mat:
    case TK_cmat: {
      auto [m, n] = displayDims(view, t, layout);
      if (m <= 0 || n <= 0) return {};
      uint64_t records = uint64_t(m) * uint64_t(n) * (t.isCMat() ? 2 : 1);
      return {uint32_t(records), 1, TraceVisSeries};
    }
    case TK_Check: return {1, 4, TraceVisCheck};
    case TK_Beh: return {1, uint32_t(info.behSymbols.size() + 1), TraceVisBeh};
    default: return {};
  }
}

TraceSampling traceSampling(uint64_t rows, int64_t steps, uint64_t limitBytes)
{
  TraceSampling s;
  if (steps <= 0) return s;
  s.columns = steps;
  if (rows == 0) return s;
  uint64_t maxColumns = limitBytes / (4 * rows);
  if (uint64_t(steps) <= maxColumns) return s;
  // Not even one column fits: one column it is (the rows alone cannot be cut here).
  if (maxColumns == 0) maxColumns = 1;
  int64_t k = int64_t((uint64_t(steps) + maxColumns - 1) / maxColumns);
  s.stepStride = k;
  s.columns = (steps + k - 1) / k;
  return s;
}

TraceVisBuilder::TraceVisBuilder(UiState const &view_, int64_t steps_, int64_t stepStride_)
  : view(view_), steps(std::max<int64_t>(steps_, 0)), stepStride(std::max<int64_t>(stepStride_, 1))
{
  columns = (steps + stepStride - 1) / stepStride;
}

void TraceVisBuilder::addRecords(uint32_t n, TraceVisInfoType type, uint32_t rowsPerRecord, float alpha, float thick)
{
  for (uint32_t i = 0; i < n; i++) {
    infos.push_back({uint32_t(type), nextColor, rowsUsed, rowsPerRecord, 0xFFFFFFFFu, alpha, thick, 0});
    nextColor += 1;
    rowsUsed += rowsPerRecord;
  }
}

TraceVisBuilder::RowsAt TraceVisBuilder::addVisInfo(uint32_t n, TraceVisInfoType type, uint32_t rowsPerRecord, float alpha,
  float thick)
{
  uint32_t c = rowsUsed;
  addRecords(n, type, rowsPerRecord, alpha, thick);
  if (rowCapacity < rowsUsed) {
    size_t cap = std::max<size_t>(2 * rowCapacity, rowsUsed);
    std::vector<float> grown(cap * size_t(columns), 0.0f);
    for (int64_t col = 0; col < columns; col++)
      std::copy_n(data.begin() + ptrdiff_t(size_t(col) * rowCapacity), rowCapacity, grown.begin() + ptrdiff_t(size_t(col) * cap));
    data = std::move(grown);
    rowCapacity = cap;
  }
  return {data.data() + c, rowCapacity};
}

void TraceVisBuilder::reserveRows(uint64_t rows)
{
  if (rows <= rowCapacity || rowsUsed > 0) return;
  data.assign(size_t(rows) * size_t(columns), 0.0f);
  rowCapacity = size_t(rows);
}

namespace {

// Every float slot of a trace's values with its steps side by side, and each slot's largest size
// over the steps, made in one pass over the steps: a sheet's sparklines then take their ranges from
// the maxima and their samples from memory in order instead of one block per step. Kept for the
// traces ranged last, at most columnCacheBytes in all (an entry's memory goes to the next trace
// when it is dropped); none for a trace whose steps are not all there with the same byte count.
struct TraceColumns {
  int32_t traceId = 0;
  int64_t steps = 0;
  uint64_t floats = 0;
  uint64_t lastUse = 0;
  uint64_t capacity = 0;
  std::unique_ptr<float[]> data; // slot k's steps at k x steps
  std::vector<float> absMax;     // slot k's largest |x| over the steps, NaN left out, 0 at least

  float const *column(uint64_t slot) const { return data.get() + slot * uint64_t(steps); }
};
constexpr uint64_t columnCacheBytes = uint64_t(64) << 20;
thread_local std::vector<TraceColumns> columnCache;
thread_local uint64_t columnUses = 0;

// The trace's columns when they were made and are still kept.
TraceColumns const *keptColumns(Trace const &trace)
{
  int64_t const steps = trace.size();
  for (auto &c : columnCache)
    if (c.traceId == trace.uniqueId && c.steps == steps) {
      c.lastUse = ++columnUses;
      return &c;
    }
  return nullptr;
}

// The column of a float value of the trace, when kept.
float const *keptColumn(Trace const &trace, BoxedRef const &ref)
{
  if (ref.ofs % 4 != 0 || !ref.type.isComplete() || ref.type.kind() != TK_F) return nullptr;
  TraceColumns const *c = keptColumns(trace);
  return c && uint64_t(ref.ofs) / 4 < c->floats ? c->column(uint64_t(ref.ofs) / 4) : nullptr;
}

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

TraceColumns const *traceColumns(Trace const &trace)
{
  if (TraceColumns const *c = keptColumns(trace)) return c;
  int64_t const steps = trace.size();
  if (steps == 0 || !trace.vals[0]) return nullptr;
  uint64_t const bytes = trace.vals[0]->bufSize;
  for (CellVals const *v : trace.vals)
    if (!v || v->bufSize != bytes) return nullptr;
  uint64_t const floats = bytes / 4;
  uint64_t const need = floats * uint64_t(steps);
  if (need * 4 > columnCacheBytes / 4) return nullptr;
  // Room for it: the least recently used go first; the last of them gives its memory.
  auto held = [] {
    uint64_t n = 0;
    for (auto const &c : columnCache) n += c.capacity * 4;
    return n;
  };
  TraceColumns c;
  while (!columnCache.empty() && held() + need * 4 > columnCacheBytes) {
    auto oldest = std::min_element(columnCache.begin(), columnCache.end(),
      [](TraceColumns const &a, TraceColumns const &b) { return a.lastUse < b.lastUse; });
    c.data = std::move(oldest->data);
    c.capacity = oldest->capacity;
    c.absMax = std::move(oldest->absMax);
    columnCache.erase(oldest);
  }
  if (c.capacity < need || !c.data) {
    c.data = std::make_unique_for_overwrite<float[]>(need);
    c.capacity = need;
  }
  c.traceId = trace.uniqueId;
  c.steps = steps;
  c.floats = floats;
  c.lastUse = ++columnUses;
  c.absMax.assign(floats, 0.0f);
  CellVals const *const *vals = trace.vals.data();
  for (int64_t s0 = 0; s0 < steps; s0 += columnBlock) transposeSteps(c, vals, s0, std::min(columnBlock, steps - s0));
  columnCache.push_back(std::move(c));
  return &columnCache.back();
}

// The float slots of a list of traces of the same step count and value layout (a cell's traces: the
// run shown, the seeds and forks), interleaved as a sparkline's samples are: slot k's step s of
// trace r at (k x steps + s) x R + r, so that a float cell's sample buffer over those traces is one
// stretch of it; and each trace's slot maxima. Made in one pass over the traces' steps, kept for the
// lists ranged last (an entry's memory goes to the next list when it is dropped).
struct GroupColumns {
  std::vector<int32_t> ids;
  int64_t steps = 0;
  uint64_t floats = 0;
  uint64_t lastUse = 0;
  uint64_t capacity = 0;
  std::unique_ptr<float[]> data;
  std::vector<float> absMax; // trace r's slot k at r x floats + k

  size_t traces() const { return ids.size(); }
  float const *samples(uint64_t slot) const { return data.get() + slot * uint64_t(steps) * traces(); }
  bool matches(std::vector<Trace const *> const &list) const
  {
    if (list.size() != ids.size()) return false;
    for (size_t r = 0; r < list.size(); r++)
      if (!list[r] || list[r]->uniqueId != ids[r] || list[r]->size() != steps) return false;
    return true;
  }
};
constexpr size_t groupCacheCount = 2;
thread_local std::vector<GroupColumns> groupCache;

GroupColumns const *keptGroup(std::vector<Trace const *> const &traces)
{
  for (auto &g : groupCache)
    if (g.matches(traces)) {
      g.lastUse = ++columnUses;
      return &g;
    }
  return nullptr;
}

GroupColumns const *groupColumns(std::vector<Trace const *> const &traces)
{
  if (GroupColumns const *g = keptGroup(traces)) return g;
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
  if (groupCache.size() >= groupCacheCount) {
    auto oldest = std::min_element(groupCache.begin(), groupCache.end(),
      [](GroupColumns const &a, GroupColumns const &b) { return a.lastUse < b.lastUse; });
    g.data = std::move(oldest->data);
    g.capacity = oldest->capacity;
    g.absMax = std::move(oldest->absMax);
    g.ids = std::move(oldest->ids);
    groupCache.erase(oldest);
  }
  if (g.capacity < need || !g.data) {
    g.data = std::make_unique_for_overwrite<float[]>(need);
    g.capacity = need;
  }
  g.ids.clear();
  for (Trace const *t : traces) g.ids.push_back(t->uniqueId);
  g.steps = steps;
  g.floats = floats;
  g.lastUse = ++columnUses;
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
  groupCache.push_back(std::move(g));
  return &groupCache.back();
}

// The float samples of the values whose range traceAutoRange read step by step last (their trace
// has no columns), by trace (its id and step count) and value: the sparkline built right after from
// the same values copies them instead of reading every step's values again. Kept only for values
// present at every step.
struct FoldedColumn {
  int32_t traceId = 0;
  int64_t steps = 0;
  uint32_t ofs = 0;
  TypeTag type;
  std::vector<float> samples;
};
struct FoldedColumns {
  std::vector<FoldedColumn> cols;
  size_t used = 0;
};
thread_local FoldedColumns lastFolded;

// The samples of a float value of the trace: its column, or what the last range kept.
float const *floatSamples(Trace const &trace, BoxedRef const &ref)
{
  if (float const *x = keptColumn(trace, ref)) return x;
  for (size_t i = 0; i < lastFolded.used; i++) {
    FoldedColumn const &c = lastFolded.cols[i];
    if (c.traceId == trace.uniqueId && c.steps == trace.size() && c.ofs == ref.ofs && c.type == ref.type) return c.samples.data();
  }
  return nullptr;
}

// foldRange of a float value: the maximum its trace's columns keep, else a pass over the steps whose
// samples are kept for the sparkline built next (see FoldedColumn).
float foldFloats(float m, Trace const &trace, StepReader &rd)
{
  TraceColumns const *cols = rd.ref.ofs % 4 == 0 ? traceColumns(trace) : nullptr;
  if (cols && uint64_t(rd.ref.ofs) / 4 < cols->floats) {
    float const x = cols->absMax[uint64_t(rd.ref.ofs) / 4];
    return std::max(m, x);
  }
  if (lastFolded.used == lastFolded.cols.size()) lastFolded.cols.emplace_back();
  FoldedColumn &c = lastFolded.cols[lastFolded.used];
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
    lastFolded.used++;
  }
  return m;
}

// The records and samples of one value over the trace's steps, read through rd.
template <typename Reader>
void addSamples(TraceVisBuilder &b, Reader &rd, Trace const &trace, float alpha, float thick, DrawInfo const &info,
  SheetLayoutCell const &layout)
{
  TypeTag const t = rd.type();
  TraceVisRows rows = traceVisRows(t, b.view, layout, info);
  if (rows.records == 0) return;
  TraceVisBuilder::RowsAt at = b.addVisInfo(rows.records, rows.type, rows.rowsPerRecord, alpha, thick);
  int64_t const n = std::min<int64_t>(trace.size(), b.steps);
  // One loop per kind, so that the loop over steps holds no branch on the kind.
  auto each = [&](auto const &put) {
    for (int64_t col = 0, step = 0; col < b.columns && step < n; col++, step += b.stepStride)
      if (uint8_t const *p = rd.at(trace, size_t(step))) put(p, at.p + size_t(col) * at.stride);
  };
  if constexpr (std::is_same_v<Reader, StepReader>) {
    if (t.kind() == TK_F) {
      if (float const *x = floatSamples(trace, rd.ref)) {
        for (int64_t col = 0, step = 0; col < b.columns && step < n; col++, step += b.stepStride)
          at.p[size_t(col) * at.stride] = x[size_t(step)];
        return;
      }
    }
  }
  switch (t.kind()) {
    case TK_F: each([](uint8_t const *p, float *out) { memcpy(out, p, 4); }); break;
    case TK_bool: each([](uint8_t const *p, float *out) { out[0] = *p ? 1.0f : 0.0f; }); break;
    case TK_CF: each([](uint8_t const *p, float *out) { memcpy(out, p, 8); }); break;
    case TK_mat:
    case TK_cmat: {
      // Plain names, not a structured binding: the lambda below uses them (clang before 16 refuses).
      auto const dims = displayDims(b.view, t, layout);
      auto const m = dims.first, k = dims.second;
      size_t const R = t.rows(), comps = t.isCMat() ? 2 : 1;
      // Element (i, j) goes to record j x m + i; a complex one to two records in a row.
      each([&](uint8_t const *p, float *out) {
        for (int64_t j = 0; j < k; j++)
          for (int64_t i = 0; i < m; i++) memcpy(out + comps * size_t(j * m + i), p + 4 * comps * (size_t(j) * R + size_t(i)), 4 * comps);
      });
      break;
    }
    case TK_Check:
      each([](uint8_t const *p, float *out) {
        Check const *c = rdCheck(p);
        if (auto range = findRange(c)) {
          out[0] = range->value;
          out[1] = range->low;
          out[2] = range->high;
        }
        out[3] = checkStatusSample(c ? uint32_t(c->status) : 0u);
      });
      break;
    case TK_Beh: {
      std::vector<uint32_t> const &syms = info.behSymbols;
      each([&](uint8_t const *p, float *out) {
        Beh beh = rdBeh(p);
        std::fill_n(out, syms.size(), 0.0f);
        for (VeskSymbol s : setToVec(beh.symbols)) {
          auto it = std::find(syms.begin(), syms.end(), s);
          if (it != syms.end()) out[size_t(it - syms.begin())] = 1.0f;
        }
        out[syms.size()] = beh.status == Beh_fail ? -1.0f : beh.status == Beh_success ? 1.0f : 0.0f;
      });
      break;
    }
    default: break;
  }
}

} // namespace

void TraceVisBuilder::addTrace(uint32_t cell, Trace const &trace, float alpha, float thick, BoxedRef const &value,
  DrawInfo const &info, SheetLayoutCell const &layout)
{
  (void)cell;
  StepReader rd(value);
  addSamples(*this, rd, trace, alpha, thick, info, layout);
}

void TraceVisBuilder::addTrace(uint32_t cell, Trace const &trace, float alpha, float thick, DebugTestPoint const &probe,
  DrawInfo const &info, SheetLayoutCell const &layout)
{
  (void)cell;
  ProbeReader rd(trace, probe);
  addSamples(*this, rd, trace, alpha, thick, info, layout);
}

std::vector<float> TraceVisBuilder::packedSamples() const
{
  size_t R = rowsUsed;
  if (R == rowCapacity) return std::vector<float>(data.begin(), data.begin() + ptrdiff_t(R * size_t(columns)));
  std::vector<float> out(R * size_t(columns));
  for (int64_t col = 0; col < columns; col++)
    std::copy_n(data.begin() + ptrdiff_t(size_t(col) * rowCapacity), R, out.begin() + ptrdiff_t(size_t(col) * R));
  return out;
}

void TraceVisBuilder::finish(GpuBufferResources &res, float const *samples)
{
  res.built = true;
  res.empty = infos.empty();
  if (res.empty) return;
  for (auto &i : infos) i.stride = rowsUsed;
  auto upload = [&](void const *data, uint64_t bytes, void const *more = nullptr, uint64_t moreBytes = 0) {
    return window ? mkStorageBuffer(*window, data, bytes, more, moreBytes) : mkStorageBuffer(data, bytes, more, moreBytes);
  };
  res.buffers[0] = upload(infos.data(), uint64_t(infos.size()) * sizeof(TraceVisInfo));
  size_t const n = size_t(rowsUsed) * size_t(columns);
  // The envelopes, then the record index, follow the samples while the whole fits the limit. Without
  // them the shader finds none (the buffer ends with the samples) and reads every record's samples;
  // so it does for builds of few records, where reading them all costs llvmpipe no more and the
  // envelopes would cost every rebuild.
  size_t envelopes = 0, index = 0;
  if (infos.size() >= traceIndexMinRecords && 4 * uint64_t(n + traceEnvelopeFloats(rowsUsed, columns)) <= storageLimit) {
    envelopes = traceEnvelopeFloats(rowsUsed, columns);
    index = traceIndexFloats(infos.size(), columns);
    if (4 * uint64_t(n + envelopes + index) > storageLimit) index = 0;
  }
  // Made next to the samples in memory kept between builds (a large one is let go after it).
  thread_local std::vector<float> tail;
  tail.resize(envelopes + index);
  if (envelopes) traceEnvelopes(samples, rowsUsed, columns, tail.data());
  if (index) traceRecordIndex(tail.data(), infos.data(), infos.size(), rowsUsed, columns, tail.data() + envelopes);
  res.buffers[1] = upload(samples, uint64_t(n) * 4, tail.data(), uint64_t(tail.size()) * 4);
  if (tail.capacity() > (size_t(1) << 20)) std::vector<float>().swap(tail);
}

void TraceVisBuilder::finish(GpuBufferResources &res)
{
  if (rowsUsed != rowCapacity) {
    data = packedSamples();
    rowCapacity = rowsUsed;
  }
  finish(res, data.data());
}

namespace {

// m grown by the value's largest size over the trace's steps; a behaviour's symbols are collected
// into info.behSymbols.
template <typename Reader>
float foldRange(float m, Trace const &trace, Reader &rd, uint32_t symbolCount, DrawInfo &info)
{
  TypeTag const t = rd.type();
  std::vector<uint32_t> seen;
  for (size_t step = 0; step < trace.vals.size(); step++) {
    uint8_t const *p = rd.at(trace, step);
    if (!p) continue;
    switch (t.kind()) {
      case TK_F: m = std::max(m, std::abs(rdF(p))); break;
      case TK_CF: m = std::max({m, std::abs(rdF(p)), std::abs(rdF(p + 4))}); break;
      case TK_mat:
        for (uint32_t i = 0; i < t.nElem(); i++) m = std::max(m, std::abs(rdF(p + 4 * i)));
        break;
      case TK_cmat:
        for (uint32_t i = 0; i < t.nElem(); i++) m = std::max(m, std::abs(std::complex<float>(rdF(p + 8 * i), rdF(p + 8 * i + 4))));
        break;
      case TK_Check:
        if (auto r = findRange(rdCheck(p))) m = std::max({m, 1.1f * std::abs(r->low), std::abs(r->value), 1.1f * std::abs(r->high)});
        break;
      case TK_bool: m = 1; break;
      case TK_Beh: {
        m = 1;
        for (VeskSymbol s : setToVec(rdBeh(p).symbols))
          if (s != 0 && s < symbolCount && std::find(seen.begin(), seen.end(), s) == seen.end()) seen.push_back(s);
        break;
      }
      default: break;
    }
  }
  if (t.isBeh()) info.behSymbols = seen;
  return m;
}

// NaN samples never raise the maximum; a value that is all 0 (or nothing) still gets a range.
float finalRange(float m, bool noTraces) { return noTraces || !(m > 0) ? 0.0008f : m; }

} // namespace

uint64_t boxedRefHash(BoxedRef const &r)
{
  uint64_t t = hashmix(hashmix(hashmix(42, r.type.kind()), r.type.rows()), r.type.cols());
  return hashmix(hashmix(hashmix(46, t), r.cell), r.ofs);
}

int debugBatchIndex(int batchWidth) { return batchWidth == 1 ? 0 : batchWidth == 4 ? 1 : batchWidth == 8 ? 2 : -1; }

uint64_t probeHash(DebugTestPoint const &p, int batchWidth)
{
  TypeTag const t = p.val.type;
  uint64_t th = hashmix(hashmix(hashmix(42, t.kind()), t.rows()), t.cols());
  if (p.val.isPad()) {
    int w = debugBatchIndex(batchWidth);
    if (w < 0) throw std::runtime_error("Bad batch");
    return hashmix(hashmix(46, th), p.val.ofs[w]);
  }
  // Constants differ by their place in the constant area: two of them never share samples.
  if (p.val.isConstant()) return hashmix(hashmix(47, th), p.val.ofs[0]);
  return hashmix(hashmix(46, 0), 0);
}

uint64_t traceStorageLimit(G8Window const &window)
{
  static void const *device = nullptr;
  static uint64_t limit = 0;
  if (!limit || device != window.gpuDevice) {
    GLint64 v = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &v);
    // GL guarantees 16 MiB; a context that answers less (or nothing) gets that.
    limit = std::max<uint64_t>(uint64_t(std::max<GLint64>(v, 0)), uint64_t(16) << 20);
    device = window.gpuDevice;
  }
  return limit;
}

// What the pipeline from values to sparkline buffers needs of its sources, a cell's values or debug
// probes of its sub-expressions: the words of the range's hash, which sources count, their readers,
// and what the buffer key takes of them.
namespace {

void pushRangeWords(std::vector<uint64_t> &words, BoxedRef const &v)
{
  words.insert(words.end(), {0, v.type.kind(), v.type.rows(), v.type.cols(), v.ofs});
}
void pushRangeWords(std::vector<uint64_t> &words, DebugTestPoint const &p)
{
  words.insert(words.end(), {1, p.val.type.kind(), p.val.type.rows(), p.val.type.cols(), p.val.ofs[0], p.val.ofs[1], p.val.ofs[2]});
}

// A source the range is taken over.
bool inRange(BoxedRef const &v) { return v.valid(); }
bool inRange(DebugTestPoint const &) { return true; }

// A source a build adds.
bool inBuild(BoxedRef const &v) { return v.cell != BoxedRef::none && v.ofs != BoxedRef::none; }
bool inBuild(DebugTestPoint const &p) { return p.val.type.kind() != TK_undef; }

TypeTag typeOf(BoxedRef const &v) { return v.type; }
TypeTag typeOf(DebugTestPoint const &p) { return p.val.type; }

StepReader readerOf(Trace const &, BoxedRef const &v) { return StepReader(v); }
ProbeReader readerOf(Trace const &trace, DebugTestPoint const &p) { return ProbeReader(trace, p); }

// The key's words for the kind of source (probes unlike cells' values), and for one source.
void pushKeyKind(BigKey &, BoxedRef const *) {}
void pushKeyKind(BigKey &key, DebugTestPoint const *) { key.push(1); }
uint64_t keyHash(BoxedRef const &v, int) { return boxedRefHash(v); }
uint64_t keyHash(DebugTestPoint const &p, int batchWidth) { return probeHash(p, batchWidth); }
// Whether a build takes every source or the first alone: a cell's further values only with "Show
// Multiple Values"; every probe, since the pop-out shows each sub-expression under the pointer.
bool takesAll(UiState const &view, BoxedRef const *) { return view.showMultipleValues; }
bool takesAll(UiState const &, DebugTestPoint const *) { return true; }
// The source's samples depend on the behaviour's symbols.
bool keyTakesSymbols(BoxedRef const &v) { return v.type.isBeh(); }
bool keyTakesSymbols(DebugTestPoint const &p) { return p.val.isPad() && p.val.type.isBeh(); }

template <typename Source>
void autoRangeOf(std::vector<Trace const *> const &traces, std::vector<Source> const &sources, uint32_t symbolCount, DrawInfo &info)
{
  std::vector<uint64_t> words;
  for (Trace const *t : traces) words.push_back(uint64_t(int64_t(t ? t->uniqueId : 0)));
  for (Source const &src : sources) pushRangeWords(words, src);
  uint64_t h = hashcodeU64(words);
  if (h == info.rangeHash) return;
  info.rangeHash = h;

  float m = 0;
  GroupColumns const *group = nullptr;
  if constexpr (std::is_same_v<Source, BoxedRef>) {
    lastFolded.used = 0;
    if (std::any_of(sources.begin(), sources.end(), [](BoxedRef const &v) { return inRange(v) && v.type.kind() == TK_F; }))
      group = groupColumns(traces);
  }
  for (size_t r = 0; r < traces.size(); r++) {
    Trace const *trace = traces[r];
    if (!trace) continue;
    for (Source const &src : sources) {
      if (!inRange(src)) continue;
      auto rd = readerOf(*trace, src);
      if constexpr (std::is_same_v<Source, BoxedRef>) {
        if (src.type.kind() == TK_F) {
          if (group && src.ofs % 4 == 0 && uint64_t(src.ofs) / 4 < group->floats)
            m = std::max(m, group->absMax[r * group->floats + uint64_t(src.ofs) / 4]);
          else m = foldFloats(m, *trace, rd);
          continue;
        }
      }
      m = foldRange(m, *trace, rd, symbolCount, info);
    }
  }
  info.targetRange = finalRange(m, traces.empty());
}

template <typename Source>
BigKey bufKeyOf(std::vector<Trace const *> const &traces, std::vector<Source> const &sources, DrawInfo const &info, UiState const &view,
  SheetLayoutCell const &layout)
{
  // The trace ids stand for the traces' contents: every simulation makes a trace with a new id, so a
  // trace made anew at a freed trace's address never finds the old samples.
  BigKey key("mkTraceBuf");
  for (Trace const *t : traces) key.push(uint64_t(int64_t(t ? t->uniqueId : 0)));
  key.push(uint64_t(view.vecDisplayLimit));
  key.push(uint64_t(view.matRowsDisplayLimit));
  key.push(uint64_t(view.matColsDisplayLimit));
  key.push(layout.expanded ? 1 : 0);
  Trace const *first = traces.empty() ? nullptr : traces[0];
  key.push(uint64_t(int64_t(first ? first->size() : 0)));
  pushKeyKind(key, static_cast<Source const *>(nullptr));
  for (size_t i = 0; i < sources.size(); i++) {
    if (i > 0 && !takesAll(view, &sources[i])) break;
    key.push(keyHash(sources[i], first ? first->batchWidth : 0));
    if (keyTakesSymbols(sources[i]))
      for (uint32_t s : info.behSymbols) key.push(s);
  }
  return key;
}

// What a build of a cell's trace buffers takes in: per trace, the first source it adds (every one
// that takesAll admits) with its line weight, while fewer than 1,000 rows are taken; and how the
// steps are sampled to fit the storage block limit.
template <typename Source>
struct BufPlan {
  struct Add {
    Trace const *trace = nullptr;
    Source const *source = nullptr;
    float thick = 1.0f;
  };
  std::vector<Add> adds;
  uint64_t rows = 0;
  TraceSampling sampling;
};

template <typename Source>
BufPlan<Source> bufPlanOf(G8Window const &window, UiState const &view, std::vector<Trace const *> const &traces,
  std::vector<Source> const &sources, DrawInfo const &info, SheetLayoutCell const &layout)
{
  BufPlan<Source> plan;
  if (traces.empty() || !traces[0]) return plan;
  uint64_t rows = 0;
  for (Trace const *trace : traces) {
    if (!trace) continue;
    int i = 0;
    for (Source const &src : sources) {
      if (!inBuild(src)) continue;
      // Past 999 rows no further source of this or any later trace goes in.
      if (rows > 999) break;
      rows += traceVisRows(typeOf(src), view, layout, info).rows();
      plan.adds.push_back({trace, &src, i == 0 ? 1.0f : 0.5f});
      i += 1;
      if (!takesAll(view, &src)) break;
    }
  }
  plan.rows = rows;
  plan.sampling = traceSampling(rows, traces[0]->size(), traceStorageLimit(window));
  return plan;
}

// A float value's samples over every step of each of the traces, one row per trace in order, as
// the group of the traces holds them; null when the plan takes anything else.
float const *groupSamples(BufPlan<BoxedRef> const &plan, std::vector<Trace const *> const &traces)
{
  if (plan.sampling.stepStride != 1 || plan.adds.size() != traces.size() || plan.rows != traces.size()) return nullptr;
  BoxedRef const &v = *plan.adds[0].source;
  if (v.type.kind() != TK_F || v.ofs % 4 != 0) return nullptr;
  for (size_t r = 0; r < traces.size(); r++)
    if (plan.adds[r].trace != traces[r] || plan.adds[r].source != &v) return nullptr;
  GroupColumns const *g = keptGroup(traces);
  if (!g || uint64_t(v.ofs) / 4 >= g->floats) return nullptr;
  return g->samples(uint64_t(v.ofs) / 4);
}

template <typename Source>
GpuBufferResources &traceBufOf(G8Window &window, UiState const &view, uint32_t cell, std::vector<Trace const *> const &traces,
  std::vector<Source> const &sources, DrawInfo const &info, SheetLayoutCell const &layout, uint64_t *builds)
{
  static GpuBufferResources neverBuilt;
  if (traces.empty() || !traces[0] || traces[0]->size() == 0) return neverBuilt;
  BigKey key = bufKeyOf(traces, sources, info, view, layout);
  return gpuBufferLookup(window, key, [&](GpuBufferResources &res) {
    if (builds) *builds += 1;
    BufPlan<Source> plan = bufPlanOf(window, view, traces, sources, info, layout);
    TraceVisBuilder b(view, traces[0]->size(), plan.sampling.stepStride);
    b.storageLimit = traceStorageLimit(window);
    b.window = &window;
    if constexpr (std::is_same_v<Source, BoxedRef>) {
      if (float const *x = groupSamples(plan, traces)) {
        for (auto const &a : plan.adds) b.addRecords(1, TraceVisSeries, 1, 1.0f, a.thick);
        b.finish(res, x);
        return;
      }
    }
    b.reserveRows(plan.rows);
    for (auto const &a : plan.adds) b.addTrace(cell, *a.trace, 1.0f, a.thick, *a.source, info, layout);
    b.finish(res);
  });
}

} // namespace

void traceAutoRange(std::vector<Trace const *> const &traces, std::vector<BoxedRef> const &values, uint32_t symbolCount,
  DrawInfo &info)
{
  autoRangeOf(traces, values, symbolCount, info);
}

void traceAutoRange(std::vector<Trace const *> const &traces, std::vector<DebugTestPoint> const &probes, uint32_t symbolCount,
  DrawInfo &info)
{
  autoRangeOf(traces, probes, symbolCount, info);
}

BigKey traceBufKey(std::vector<Trace const *> const &traces, std::vector<BoxedRef> const &values, DrawInfo const &info,
  UiState const &view, SheetLayoutCell const &layout)
{
  return bufKeyOf(traces, values, info, view, layout);
}

BigKey traceBufKey(std::vector<Trace const *> const &traces, std::vector<DebugTestPoint> const &probes, DrawInfo const &info,
  UiState const &view, SheetLayoutCell const &layout)
{
  return bufKeyOf(traces, probes, info, view, layout);
}

GpuBufferResources &mkTraceBuf(G8Window &window, UiState const &view, uint32_t cell, std::vector<Trace const *> const &traces,
  std::vector<BoxedRef> const &values, DrawInfo const &info, SheetLayoutCell const &layout, uint64_t *builds)
{
  return traceBufOf(window, view, cell, traces, values, info, layout, builds);
}

GpuBufferResources &mkTraceBuf(G8Window &window, UiState const &view, uint32_t cell, std::vector<Trace const *> const &traces,
  std::vector<DebugTestPoint> const &probes, DrawInfo const &info, SheetLayoutCell const &layout, uint64_t *builds)
{
  return traceBufOf(window, view, cell, traces, probes, info, layout, builds);
}

// The sheet window's side: the cell's range, buffers and sparkline, and the parameter buffers.

namespace {

ColorPair const tickCol{{1, 1, 1, 0.5333f}, {0.25f, 0.25f, 0.25f, 0.5333f}};

// The sparkline quad over the built buffers of a value of `type`, its value ticks and labels, the
// time labels when hovered, a behaviour's legend; stepStride is the buffers' step sampling.
void drawSparkline(Sheet const &sheet, UiState const &view, G8DrawList &list, uint32_t cell, TypeTag type, Trace const &first,
  GpuBufferResources &res, int64_t stepStride, SheetLayoutCell &layout, DrawInfo const &info)
{
  SheetLayoutGlobal const &g = *layout.global;
  TraceUniforms u;
  u.vmax = info.range;
  u.vmin = -info.range;
  u.vscale = std::max(info.range, 0.001f);
  u.nSteps = uint32_t(first.size());
  u.checkFailed = cell != 0xFFFFFFFFu && first.flaggedCells.has(cell) && !layout.expanded ? 1 : 0;
  u.isReward = cell != 0xFFFFFFFFu && view.rewardCells.has(cell) ? 1 : 0;
  u.sampleStride = stepStride > 1 ? uint32_t(stepStride) : 0;
  {
    auto g0 = list.withTraceVisInfo(res.buffers[0], &traceShader);
    auto g1 = list.withTraceData(res.buffers[1], &traceShader);
    auto g2 = list.withTraceUniforms(u, &traceShader);
    vec3 const &P = layout.valuePos, &X = layout.xAxis, &Y = layout.yAxis;
    float b = float(g.begin), e = float(g.end);
    list.addQuad(P - 1.05f * Y, vec2(b, -1.05f), P + X - 1.05f * Y, vec2(e, -1.05f), P + 1.05f * Y, vec2(b, 1.05f),
      P + X + 1.05f * Y, vec2(e, 1.05f), 0, &traceShader);
  }

  ImFont const *font = sheetFont();
  if (!font) return;
  vec3 const right(0.15f, 0, 0), down(0, -0.15f, 0), normal(0, 0, 1);
  Color const tick = col(tickCol.cur());
  TypeKind const kind = type.kind();
  if (kind == TK_F || kind == TK_CF || kind == TK_mat || kind == TK_cmat || kind == TK_Check) {
    for (int w = -1; w <= 1; w++) {
      vec3 a = layout.valuePos + float(w) * layout.yAxis + vec3(-0.05f, 0, 0);
      list.addQuad(a + vec3(0, 0.01f, 0), tick, a + vec3(0.05f, 0.01f, 0), tick, a + vec3(0, -0.01f, 0), tick,
        a + vec3(0.05f, -0.01f, 0), tick, 0, &litSolidShader);
      list.addText(a, right, down, normal, repr_0_2g(double(float(w) * info.range)), tick, font, 1, 0.5f, 0, &glowingTextShader);
    }
    layout.extentWidth = std::max(layout.extentWidth, 5.0f);
    layout.extentHeight = std::max(layout.extentHeight, layout.textHeight + 0.75f);
    if (layout.hovered) {
      auto timeText = [&](int32_t step) { return repr_0_3g(step < 0 ? 0.0 : double(step) * double(first.dt)); };
      vec3 base = layout.valuePos - layout.yAxis;
      if (g.cursorFrac > 0.03f) list.addText(base, right, down, normal, timeText(g.begin), tick, font, 0, 1, 0, &glowingTextShader);
      list.addText(base + g.cursorFrac * layout.xAxis, right, down, normal, timeText(g.cursorIndex), tick, font, 0, 1, 0,
        &glowingTextShader);
      if (g.cursorFrac < 0.92f) list.addText(base + layout.xAxis, right, down, normal, timeText(g.end), tick, font, 1, 1, 0, &glowingTextShader);
    }
  }
  else if (kind == TK_Beh) {
    size_t n = info.behSymbols.size();
    float d = float(std::max<size_t>(n + 1, 4));
    vec3 h = 2 * layout.yAxis / d;
    auto row = [&](size_t k) { return layout.valuePos - layout.yAxis + (float(k) + 0.5f) * h; };
    if (!layout.secondary)
      for (size_t k = 0; k < n; k++) {
        std::string const *name = sheet.findSymbolName(info.behSymbols[k]);
        list.addText(row(k) + vec3(-0.03f, 0, 0), right, down, normal, name ? *name : std::string(), col(goodGraphColor(k)), font, 1,
          0.5f, 0, &glowingTextShader);
      }
    list.addText(row(n) + vec3(-0.03f, 0.05f, 0), right, down, normal, "status", col(fgPlainCol.cur()), font, 1, 0.5f, 0,
      &glowingTextShader);
  }
}

// The sparkline of a cell's values or probes: buffers built (or found), then drawn.
template <typename Source>
void drawSparklineOf(G8Window &win, Sheet const &sheet, UiState const &view, FrameCache &cache, G8DrawList &list, uint32_t cell,
  std::vector<Trace const *> const &traces, SheetLayoutCell &layout, std::vector<Source> const &sources, DrawInfo const &info)
{
  GpuBufferResources &res = traceBufOf(win, view, cell, traces, sources, info, layout, &cache.traceBufBuilds);
  if (!res.built || res.empty || !res.buffers[0] || !res.buffers[1]) return;
  BufPlan<Source> plan = bufPlanOf(win, view, traces, sources, info, layout);
  drawSparkline(sheet, view, list, cell, typeOf(sources[0]), *traces[0], res, plan.sampling.stepStride, layout, info);
}

// The custom matrix view in place of the sparkline, when the first value's type has one: true when
// it stands in, drawn from the value at the cursor step, or nothing at all for a step without it.
template <typename Source>
bool drawCustomViewOf(UiState const &view, G8DrawList &list, Trace const &first, SheetLayoutCell &layout, Source const &src)
{
  if (!inRange(src) || !layout.global) return false;
  TypeTag const t = typeOf(src);
  std::optional<DrawOpHandle> vis = customMatrixVis(view, first, t);
  if (!vis) return false;
  int32_t const step = layout.global->cursorIndex;
  auto rd = readerOf(first, src);
  if (uint8_t const *p = step >= 0 ? rd.at(first, size_t(step)) : nullptr)
    drawCustomMatrixView(view, list, layout, *vis, DrawMatView{reinterpret_cast<float const *>(p), t.rows(), t.cols()});
  return true;
}

} // namespace

void drawCellTraceTex(G8Window &win, Sheet const &sheet, UiState const &view, FrameCache &cache, G8DrawList &list, uint32_t cell,
  std::vector<Trace const *> const &traces, SheetLayoutCell &layout, std::vector<BoxedRef> const &values, DrawInfo const &info)
{
  if (values.empty() || traces.empty() || !traces[0]) return;
  if (drawCustomViewOf(view, list, *traces[0], layout, values[0])) return;
  drawSparklineOf(win, sheet, view, cache, list, cell, traces, layout, values, info);
}

void drawCellTraceTex(G8Window &win, Sheet const &sheet, UiState const &view, FrameCache &cache, G8DrawList &list, uint32_t cell,
  std::vector<Trace const *> const &traces, SheetLayoutCell &layout, std::vector<DebugTestPoint> const &probes, DrawInfo const &info)
{
  if (probes.empty() || traces.empty() || !traces[0]) return;
  if (drawCustomViewOf(view, list, *traces[0], layout, probes[0])) return;
  drawSparklineOf(win, sheet, view, cache, list, cell, traces, layout, probes, info);
}

GpuBufferResources &mkParamBuf(G8Window &win, Sheet const &sheet, uint32_t param)
{
  static GpuBufferResources neverBuilt;
  if (param >= sheet.paramType.size()) return neverBuilt;
  ParamSuite const &suite = sheet.params;
  // The key names what the matrix is (the parameter and the digest of its value), not where the
  // suite lies: a suite made anew at a freed one's address never finds the old matrix.
  uint64_t h = suite.hashByParam(param);
  Eigen::MatrixXf const &m = suite.valueByParam(param);
  BigKey key("mkParamBuf", uint32_t(param), h, int64_t(m.rows()), int64_t(m.cols()));
  return gpuBufferLookup(win, key, [&](GpuBufferResources &res) {
    uint64_t bytes = uint64_t(m.rows()) * uint64_t(m.cols()) * 4;
    if (bytes > traceStorageLimit(win)) throw std::runtime_error("mkParamBuf: parameter of " + std::to_string(bytes) + " bytes exceeds the storage block limit");
    res.buffers[0] = mkStorageBuffer(m.data(), bytes);
  });
}
