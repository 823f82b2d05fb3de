#pragma once
// The sample buffers of sparklines: the records and samples the "trace" shader reads, their builder,
// the range that scales a sparkline, and a cell's buffers in the window's buffer cache, keyed by what
// their data is.
// Index: records and rows · sampling · the builder · ranges · buffer keys · a cell's buffers
#include <cstdint>
#include <iosfwd>
#include <vector>

#include "render/g8_buffers.h"
#include "runtime/boxed.h"
#include "ui/value_look.h"

struct DebugTestPoint;
struct DrawInfo;
struct SheetLayoutCell;
struct Trace;
struct TraceCache;

// ---- records and rows

// What the rows of one record hold.
enum TraceVisInfoType : uint32_t {
  TraceVisSeries = 0, // one row: a plain series of numbers
  TraceVisBeh = 1,    // n + 1 rows: one per symbol of the cell's behSymbols (1 while held), then the status
  TraceVisCheck = 2,  // 4 rows: the checked value, the lower bound, the upper bound, the status
};

// One record of the record buffer: 32 bytes, in the order records were added.
struct TraceVisInfo {
  uint32_t type = TraceVisSeries;
  uint32_t color = 0;     // 0 for the first record of a build, then 1, 2, ...
  uint32_t dataIndex = 0; // first sample row
  uint32_t dataCount = 0; // sample rows
  uint32_t stride = 0;    // sample rows of the whole buffer (R)
  float alpha = 1.0f;     // opacity factor
  float thick = 1.0f;     // line weight: 1 for the first value of a trace, 0.5 for further ones
  uint32_t padding = 0;
};
static_assert(sizeof(TraceVisInfo) == 32);

// "TraceVisInfo(type=..., color=..., dataIndex=..., dataCount=..., stride=..., alpha=..., thick=...)".
std::ostream &operator<<(std::ostream &os, TraceVisInfo const &v);

// The sample rows one value adds: the number of rows and of records, and the record type.
struct TraceVisRows {
  uint32_t records = 0;
  uint32_t rowsPerRecord = 0;
  TraceVisInfoType type = TraceVisSeries;
  uint64_t rows() const { return uint64_t(records) * rowsPerRecord; }
};
// What a value of type t adds for the view's display limits and the layout (behSymbols for a behaviour).
TraceVisRows traceVisRows(TypeTag t, ValueLook const &look, SheetLayoutCell const &layout, DrawInfo const &info);

// ---- sampling

// The column count and step stride of a sample buffer of `rows` rows over `steps` steps that fits
// `limitBytes`: every step when it fits, else every k-th step with k as small as fits.
struct TraceSampling {
  int64_t columns = 0;
  int64_t stepStride = 1;
};
TraceSampling traceSampling(uint64_t rows, int64_t steps, uint64_t limitBytes);

// The storage block limit of the window's GL context, in bytes (queried at its first use).
uint64_t traceStorageLimit(G8Window &window);

// ---- the builder

// Turns the values of one or more traces into the record and sample buffers of one cell.
struct TraceVisBuilder {
  ValueLook look;
  std::vector<TraceVisInfo> infos;
  // Column-major: rowCapacity rows, one column per sampled step.
  std::vector<float> data;
  size_t rowCapacity = 0;
  uint32_t nextColor = 0;
  uint32_t rowsUsed = 0;
  int64_t steps = 0;      // S, the first trace's step count
  int64_t stepStride = 1; // a column holds every stepStride-th step
  int64_t columns = 0;
  uint64_t storageLimit = uint64_t(16) << 20; // bytes of the samples buffer at most (GL guarantees 16 MiB)
  G8Window *window = nullptr;                 // when set, finish fills the window's spare buffers
  // When set, float samples come from the traces' kept columns, and the buffer tail is made in its memory.
  TraceCache *cache = nullptr;

  // A builder over `steps` steps keeping every `stepStride`-th of them.
  TraceVisBuilder(ValueLook const &look, int64_t steps, int64_t stepStride = 1);

  // Where new rows start: the sample of the k-th new row at column c is at p[c * stride + k].
  struct RowsAt {
    float *p = nullptr;
    size_t stride = 0;
  };
  // Adds n records of `rowsPerRecord` rows each; the rows start at 0 at every step.
  RowsAt addVisInfo(uint32_t n, TraceVisInfoType type, uint32_t rowsPerRecord, float alpha, float thick);
  // The records alone, for samples that are already packed elsewhere (see finish).
  void addRecords(uint32_t n, TraceVisInfoType type, uint32_t rowsPerRecord, float alpha, float thick);
  // Room for `rows` rows before any is added, so that the rows added up to that many are packed
  // in place (no growing, no repacking at the end).
  void reserveRows(uint64_t rows);
  // Adds the records and samples of a cell's value over the trace's steps.
  void addTrace(Trace const &trace, float alpha, float thick, BoxedRef const &value, DrawInfo const &info, SheetLayoutCell const &layout);
  // The same for a debug probe: a constant gives the same samples at every step, a computed one is
  // read from each step's pad.
  void addTrace(Trace const &trace, float alpha, float thick, DebugTestPoint const &probe, DrawInfo const &info,
    SheetLayoutCell const &layout);
  // Uploads into the entry: buffer 0 the records, buffer 1 the samples (R x columns floats) followed
  // by their envelopes, then the record index (ui/trace_envelope.h), for builds of as many records as
  // the index takes while the whole fits in storageLimit; no buffers when there are no records.
  void finish(GpuBufferResources &res);
  // The same as finish with the samples packed by the caller: R x columns floats, column x R + row,
  // for the records added.
  void finish(GpuBufferResources &res, float const *samples);
  // The samples packed as column x R + row (what finish uploads).
  std::vector<float> packedSamples() const;
};

// ---- ranges

// Recomputes info.targetRange (and a behaviour's behSymbols) when the traces or values changed
// since the last call; symbolCount bounds the symbols collected. The cache keeps the samples read.
void traceAutoRange(TraceCache &cache, std::vector<Trace const *> const &traces, std::vector<BoxedRef> const &values,
  uint32_t symbolCount, DrawInfo &info);
void traceAutoRange(TraceCache &cache, std::vector<Trace const *> const &traces, std::vector<DebugTestPoint> const &probes,
  uint32_t symbolCount, DrawInfo &info);

// ---- buffer keys

// The cache key of a cell's trace buffers: what the data is (trace ids, step count, display limits,
// values), never where it lies in memory.
BigKey traceBufKey(std::vector<Trace const *> const &traces, std::vector<BoxedRef> const &values, DrawInfo const &info,
  ValueLook const &look, SheetLayoutCell const &layout);
// The key of a cell's debug probes; "Bad batch" (std::runtime_error) for a computed probe of a
// trace whose batch width is not 1, 4 or 8.
BigKey traceBufKey(std::vector<Trace const *> const &traces, std::vector<DebugTestPoint> const &probes, DrawInfo const &info,
  ValueLook const &look, SheetLayoutCell const &layout);
// The hash of a value reference as the buffer keys take it.
uint64_t boxedRefHash(BoxedRef const &r);
// The hash of a debug probe as the buffer keys take it, for a trace of that batch width.
uint64_t probeHash(DebugTestPoint const &p, int batchWidth);

// ---- a cell's buffers

// A cell's values (or debug probes) over the traces, with their range: what its sparkline draws.
template <typename Source>
struct TraceSeries {
  uint32_t cell = 0;
  std::vector<Trace const *> const &traces;
  std::vector<Source> const &sources;
  DrawInfo const &info;
};

// The cell's cached trace buffers (buffer 0 records, buffer 1 samples); built on a miss, counting
// the build in *builds. An entry that is never built when the first trace has no steps.
GpuBufferResources &mkTraceBuf(G8Window &window, TraceCache &cache, ValueLook const &look, TraceSeries<BoxedRef> const &series,
  SheetLayoutCell const &layout, uint64_t *builds = nullptr);
GpuBufferResources &mkTraceBuf(G8Window &window, TraceCache &cache, ValueLook const &look, TraceSeries<DebugTestPoint> const &series,
  SheetLayoutCell const &layout, uint64_t *builds = nullptr);
// The step stride the cell's buffers were built with (1: every step).
int64_t traceBufStepStride(G8Window &window, ValueLook const &look, TraceSeries<BoxedRef> const &series, SheetLayoutCell const &layout);
int64_t traceBufStepStride(G8Window &window, ValueLook const &look, TraceSeries<DebugTestPoint> const &series,
  SheetLayoutCell const &layout);
