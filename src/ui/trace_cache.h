#pragma once
// What the sparklines keep of traces between frames, in the frame state: every float slot of a
// trace with its steps side by side, the slots of a cell's trace list interleaved as a sample buffer
// holds them, the samples a range's pass read, and the memory a build's buffer tail is made in; all
// keyed by trace id and step count, never by address, within columnCacheBytes.
// Index: the cache · a trace's columns · a trace list's interleaved samples · samples kept from a range's pass
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "values/type_tag.h"

struct BoxedRef;
struct StepReader;
struct Trace;

// ---- the cache

// Every float slot of a trace's values with its steps side by side, and each slot's largest size
// over the steps, made in one pass over the steps: a sheet's sparklines then take their ranges from
// the maxima and their samples from memory in order instead of one block per step.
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

// The float slots of a list of traces of the same step count and value layout (a cell's traces: the
// run shown, the seeds and forks), interleaved as a sparkline's samples are: slot k's step s of
// trace r at (k x steps + s) x R + r, so that a float cell's sample buffer over those traces is one
// stretch of it; and each trace's slot maxima.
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
  // The list is the one these were made from (ids and step counts).
  bool matches(std::vector<Trace const *> const &list) const;
};

// The float samples of a value whose range was read step by step (its trace has no columns), by
// trace (its id and step count) and value.
struct FoldedColumn {
  int32_t traceId = 0;
  int64_t steps = 0;
  uint32_t ofs = 0;
  TypeTag type;
  std::vector<float> samples;
};

// Columns of every trace held at most, in bytes; a trace list's samples take at most half of it,
// one trace's columns a quarter.
inline constexpr uint64_t columnCacheBytes = uint64_t(64) << 20;
// Trace lists whose samples are kept.
inline constexpr size_t groupCacheCount = 2;

struct TraceCache {
  // The traces ranged last, least recently used dropped first (its memory going to the next).
  std::vector<TraceColumns> columns;
  // The trace lists ranged last, at most groupCacheCount.
  std::vector<GroupColumns> groups;
  // The samples the last range's pass kept, the first `foldedUsed` of `folded`.
  std::vector<FoldedColumn> folded;
  size_t foldedUsed = 0;
  // Stamps of use, for least recently used.
  uint64_t uses = 0;
  // Where a build makes the envelopes and record index that follow its samples (a large one is let
  // go after the build).
  std::vector<float> bufferTail;
};

// ---- a trace's columns

// The trace's columns, made when missing; none for a trace whose steps are not all there with the
// same byte count, or too large to keep.
TraceColumns const *traceColumns(TraceCache &cache, Trace const &trace);

// ---- a trace list's interleaved samples

// The list's samples, made when missing; none unless every trace has every step with the same byte
// count, or when too large to keep.
GroupColumns const *groupColumns(TraceCache &cache, std::vector<Trace const *> const &traces);
// The list's samples when they were made and are still kept.
GroupColumns const *keptGroup(TraceCache &cache, std::vector<Trace const *> const &traces);

// ---- samples kept from a range's pass

// The samples of a float value of the trace: its column, or what the last range's pass kept.
float const *floatSamples(TraceCache &cache, Trace const &trace, BoxedRef const &ref);
// m grown by a float value's largest size over the trace's steps: the maximum its trace's columns
// keep, else a pass over the steps whose samples are kept for the sparkline built next.
float foldFloats(TraceCache &cache, float m, Trace const &trace, StepReader &rd);
// Forgets the samples the last range's pass kept (a new range starts).
inline void dropFolded(TraceCache &cache) { cache.foldedUsed = 0; }
