// The sample buffers of sparklines: records, sampling, the builder, ranges, keys, a cell's buffers.
// Index: records and rows · sampling · the builder · sources · ranges · buffer keys · a cell's buffers
#include "ui/trace_samples.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <epoxy/gl.h>

#include "base/hash.h"
#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "runtime/cell_vals.h"
#include "runtime/logic_values.h"
#include "sim/trace.h"
#include "ui/draw_info.h"
#include "ui/layout_sheet.h"
#include "ui/trace_cache.h"
#include "ui/trace_envelope.h"
#include "ui/trace_read.h"
#include "ui/value_look.h"

namespace {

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

// ---- records and rows

std::ostream &operator<<(std::ostream &os, TraceVisInfo const &v)
{
  return os << "TraceVisInfo(type=" << v.type << ", color=" << v.color << ", dataIndex=" << v.dataIndex
            << ", dataCount=" << v.dataCount << ", stride=" << v.stride << ", alpha=" << v.alpha << ", thick=" << v.thick << ")";
}

TraceVisRows traceVisRows(TypeTag t, ValueLook const &look, SheetLayoutCell const &layout, DrawInfo const &info)
{
  switch (t.kind()) {
    case TK_F:
    case TK_bool: return {1, 1, TraceVisSeries};
    case TK_CF: return {2, 1, TraceVisSeries};
    case TK_mat:
    case TK_cmat: {
      auto [m, n] = displayDims(look, t, layout);
      if (m <= 0 || n <= 0) return {};
      uint64_t records = uint64_t(m) * uint64_t(n) * (t.isCMat() ? 2 : 1);
      return {uint32_t(records), 1, TraceVisSeries};
    }
    case TK_Check: return {1, 4, TraceVisCheck};
    case TK_Beh: return {1, uint32_t(info.behSymbols.size() + 1), TraceVisBeh};
    default: return {};
  }
}

// ---- sampling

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

uint64_t traceStorageLimit(G8Window &window)
{
  if (!window.storageBlockLimit) {
    GLint64 v = 0;
    glGetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &v);
    // GL guarantees 16 MiB; a context that answers less (or nothing) gets that.
    window.storageBlockLimit = std::max<uint64_t>(uint64_t(std::max<GLint64>(v, 0)), uint64_t(16) << 20);
  }
  return window.storageBlockLimit;
}

// ---- the builder

TraceVisBuilder::TraceVisBuilder(ValueLook const &look_, int64_t steps_, int64_t stepStride_)
  : look(look_), steps(std::max<int64_t>(steps_, 0)), stepStride(std::max<int64_t>(stepStride_, 1))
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

// How a record's curve is stroked.
struct Stroke {
  float alpha = 1, thick = 1;
};

// The records and samples of one value over the trace's steps, read through rd.
template <typename Reader>
void addSamples(TraceVisBuilder &b, Reader &rd, Trace const &trace, Stroke stroke, DrawInfo const &info, SheetLayoutCell const &layout)
{
  auto const [alpha, thick] = stroke;
  TypeTag const t = rd.type();
  TraceVisRows rows = traceVisRows(t, b.look, layout, info);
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
      if (float const *x = b.cache ? floatSamples(*b.cache, trace, rd.ref) : nullptr) {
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
      auto const dims = displayDims(b.look, t, layout);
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

void TraceVisBuilder::addTrace(Trace const &trace, float alpha, float thick, BoxedRef const &value, DrawInfo const &info,
  SheetLayoutCell const &layout)
{
  StepReader rd(value);
  addSamples(*this, rd, trace, {alpha, thick}, info, layout);
}

void TraceVisBuilder::addTrace(Trace const &trace, float alpha, float thick, DebugTestPoint const &probe, DrawInfo const &info,
  SheetLayoutCell const &layout)
{
  ProbeReader rd(trace, probe);
  addSamples(*this, rd, trace, {alpha, thick}, info, layout);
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
  std::vector<float> own;
  std::vector<float> &tail = cache ? cache->bufferTail : own;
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

// ---- sources

// What the range and the buffers take of their sources beyond ui/trace_read.h: the words of the
// range's hash, which sources a build adds, and what the buffer key takes of them.
namespace {

void pushRangeWords(std::vector<uint64_t> &words, BoxedRef const &v)
{
  words.insert(words.end(), {0, v.type.kind(), v.type.rows(), v.type.cols(), v.ofs});
}
void pushRangeWords(std::vector<uint64_t> &words, DebugTestPoint const &p)
{
  words.insert(words.end(), {1, p.val.type.kind(), p.val.type.rows(), p.val.type.cols(), p.val.ofs[0], p.val.ofs[1], p.val.ofs[2]});
}

// A source a build adds.
bool inBuild(BoxedRef const &v) { return v.cell != BoxedRef::none && v.ofs != BoxedRef::none; }
bool inBuild(DebugTestPoint const &p) { return p.val.type.kind() != TK_undef; }

// The key's words for the kind of source (probes unlike cells' values), and for one source.
void pushKeyKind(BigKey &, BoxedRef const *) {}
void pushKeyKind(BigKey &key, DebugTestPoint const *) { key.push(1); }
uint64_t keyHash(BoxedRef const &v, int) { return boxedRefHash(v); }
uint64_t keyHash(DebugTestPoint const &p, int batchWidth) { return probeHash(p, batchWidth); }
// Whether a build takes every source or the first alone: a cell's further values only with "Show
// Multiple Values"; every probe, since the pop-out shows each sub-expression under the pointer.
bool takesAll(ValueLook const &look, BoxedRef const *) { return look.showMultipleValues; }
bool takesAll(ValueLook const &, DebugTestPoint const *) { return true; }
// The source's samples depend on the behaviour's symbols.
bool keyTakesSymbols(BoxedRef const &v) { return v.type.isBeh(); }
bool keyTakesSymbols(DebugTestPoint const &p) { return p.val.isPad() && p.val.type.isBeh(); }

} // namespace

// ---- ranges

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

template <typename Source>
void autoRangeOf(TraceCache &cache, std::vector<Trace const *> const &traces, std::vector<Source> const &sources, uint32_t symbolCount,
  DrawInfo &info)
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
    dropFolded(cache);
    if (std::any_of(sources.begin(), sources.end(), [](BoxedRef const &v) { return inRange(v) && v.type.kind() == TK_F; }))
      group = groupColumns(cache, traces);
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
          else m = foldFloats(cache, m, *trace, rd);
          continue;
        }
      }
      m = foldRange(m, *trace, rd, symbolCount, info);
    }
  }
  info.targetRange = finalRange(m, traces.empty());
}

} // namespace

void traceAutoRange(TraceCache &cache, std::vector<Trace const *> const &traces, std::vector<BoxedRef> const &values,
  uint32_t symbolCount, DrawInfo &info)
{
  autoRangeOf(cache, traces, values, symbolCount, info);
}

void traceAutoRange(TraceCache &cache, std::vector<Trace const *> const &traces, std::vector<DebugTestPoint> const &probes,
  uint32_t symbolCount, DrawInfo &info)
{
  autoRangeOf(cache, traces, probes, symbolCount, info);
}

// ---- buffer keys

uint64_t boxedRefHash(BoxedRef const &r)
{
  uint64_t t = hashmix(hashmix(hashmix(42, r.type.kind()), r.type.rows()), r.type.cols());
  return hashmix(hashmix(hashmix(46, t), r.cell), r.ofs);
}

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

namespace {

template <typename Source>
BigKey bufKeyOf(std::vector<Trace const *> const &traces, std::vector<Source> const &sources, DrawInfo const &info, ValueLook const &look,
  SheetLayoutCell const &layout)
{
  // The trace ids stand for the traces' contents: every simulation makes a trace with a new id, so a
  // trace made anew at a freed trace's address never finds the old samples.
  BigKey key("mkTraceBuf");
  for (Trace const *t : traces) key.push(uint64_t(int64_t(t ? t->uniqueId : 0)));
  key.push(uint64_t(look.vecDisplayLimit));
  key.push(uint64_t(look.matRowsDisplayLimit));
  key.push(uint64_t(look.matColsDisplayLimit));
  key.push(layout.expanded ? 1 : 0);
  Trace const *first = traces.empty() ? nullptr : traces[0];
  key.push(uint64_t(int64_t(first ? first->size() : 0)));
  pushKeyKind(key, static_cast<Source const *>(nullptr));
  for (size_t i = 0; i < sources.size(); i++) {
    if (i > 0 && !takesAll(look, &sources[i])) break;
    key.push(keyHash(sources[i], first ? first->batchWidth : 0));
    if (keyTakesSymbols(sources[i]))
      for (uint32_t s : info.behSymbols) key.push(s);
  }
  return key;
}

} // namespace

BigKey traceBufKey(std::vector<Trace const *> const &traces, std::vector<BoxedRef> const &values, DrawInfo const &info,
  ValueLook const &look, SheetLayoutCell const &layout)
{
  return bufKeyOf(traces, values, info, look, layout);
}

BigKey traceBufKey(std::vector<Trace const *> const &traces, std::vector<DebugTestPoint> const &probes, DrawInfo const &info,
  ValueLook const &look, SheetLayoutCell const &layout)
{
  return bufKeyOf(traces, probes, info, look, layout);
}

// ---- a cell's buffers

namespace {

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
BufPlan<Source> bufPlanOf(G8Window &window, ValueLook const &look, std::vector<Trace const *> const &traces,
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
      rows += traceVisRows(typeOf(src), look, layout, info).rows();
      plan.adds.push_back({trace, &src, i == 0 ? 1.0f : 0.5f});
      i += 1;
      if (!takesAll(look, &src)) break;
    }
  }
  plan.rows = rows;
  plan.sampling = traceSampling(rows, traces[0]->size(), traceStorageLimit(window));
  return plan;
}

// A float value's samples over every step of each of the traces, one row per trace in order, as
// the group of the traces holds them; null when the plan takes anything else.
float const *groupSamples(TraceCache &cache, BufPlan<BoxedRef> const &plan, std::vector<Trace const *> const &traces)
{
  if (plan.sampling.stepStride != 1 || plan.adds.size() != traces.size() || plan.rows != traces.size()) return nullptr;
  BoxedRef const &v = *plan.adds[0].source;
  if (v.type.kind() != TK_F || v.ofs % 4 != 0) return nullptr;
  for (size_t r = 0; r < traces.size(); r++)
    if (plan.adds[r].trace != traces[r] || plan.adds[r].source != &v) return nullptr;
  GroupColumns const *g = keptGroup(cache, traces);
  if (!g || uint64_t(v.ofs) / 4 >= g->floats) return nullptr;
  return g->samples(uint64_t(v.ofs) / 4);
}

template <typename Source>
GpuBufferResources &traceBufOf(G8Window &window, TraceCache &cache, ValueLook const &look, TraceSeries<Source> const &series,
  SheetLayoutCell const &layout, uint64_t *builds)
{
  auto const &traces = series.traces;
  auto const &sources = series.sources;
  auto const &info = series.info;
  // Nothing to build: the window's one entry that is never built (entries not built stay in the cache).
  if (traces.empty() || !traces[0] || traces[0]->size() == 0) return window.gpuBufferCache[BigKey("mkTraceBuf.unbuilt")];
  BigKey key = bufKeyOf(traces, sources, info, look, layout);
  return gpuBufferLookup(window, key, [&](GpuBufferResources &res) {
    if (builds) *builds += 1;
    BufPlan<Source> plan = bufPlanOf(window, look, traces, sources, info, layout);
    TraceVisBuilder b(look, traces[0]->size(), plan.sampling.stepStride);
    b.storageLimit = traceStorageLimit(window);
    b.window = &window;
    b.cache = &cache;
    if constexpr (std::is_same_v<Source, BoxedRef>) {
      if (float const *x = groupSamples(cache, plan, traces)) {
        for (auto const &a : plan.adds) b.addRecords(1, TraceVisSeries, 1, 1.0f, a.thick);
        b.finish(res, x);
        return;
      }
    }
    b.reserveRows(plan.rows);
    for (auto const &a : plan.adds) b.addTrace(*a.trace, 1.0f, a.thick, *a.source, info, layout);
    b.finish(res);
  });
}

} // namespace

GpuBufferResources &mkTraceBuf(G8Window &window, TraceCache &cache, ValueLook const &look, TraceSeries<BoxedRef> const &series,
  SheetLayoutCell const &layout, uint64_t *builds)
{
  return traceBufOf(window, cache, look, series, layout, builds);
}

GpuBufferResources &mkTraceBuf(G8Window &window, TraceCache &cache, ValueLook const &look, TraceSeries<DebugTestPoint> const &series,
  SheetLayoutCell const &layout, uint64_t *builds)
{
  return traceBufOf(window, cache, look, series, layout, builds);
}

int64_t traceBufStepStride(G8Window &window, ValueLook const &look, TraceSeries<BoxedRef> const &series, SheetLayoutCell const &layout)
{
  return bufPlanOf(window, look, series.traces, series.sources, series.info, layout).sampling.stepStride;
}

int64_t traceBufStepStride(G8Window &window, ValueLook const &look, TraceSeries<DebugTestPoint> const &series,
  SheetLayoutCell const &layout)
{
  return bufPlanOf(window, look, series.traces, series.sources, series.info, layout).sampling.stepStride;
}
