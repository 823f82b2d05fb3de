#pragma once
// Reading a sparkline's source at one step of a trace: a cell's value from the step's values, a
// debug probe from the constant area or the step's pad; and the small readers of their bytes.
// Index: batch slots · a cell's value at a step · a probe at a step · sources · bytes as floats, checks, behaviours
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "runtime/boxed.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "runtime/logic_values.h"
#include "sim/trace.h"
#include "values/type_layout.h"

// ---- batch slots

// The offset slot of a batch width (0, 1, 2 for widths 1, 4, 8), or -1 for any other width.
inline int debugBatchIndex(int batchWidth) { return batchWidth == 1 ? 0 : batchWidth == 4 ? 1 : batchWidth == 8 ? 2 : -1; }

// ---- a cell's value at a step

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

// ---- a probe at a step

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

// ---- sources

// What the pipeline from values to sparklines needs of its sources, a cell's values or debug probes
// of its sub-expressions, alike: their type, a reader, whether the range is taken over them.
inline TypeTag typeOf(BoxedRef const &v) { return v.type; }
inline TypeTag typeOf(DebugTestPoint const &p) { return p.val.type; }
inline StepReader readerOf(Trace const &, BoxedRef const &v) { return StepReader(v); }
inline ProbeReader readerOf(Trace const &trace, DebugTestPoint const &p) { return ProbeReader(trace, p); }
inline bool inRange(BoxedRef const &v) { return v.valid(); }
inline bool inRange(DebugTestPoint const &) { return true; }

// ---- bytes as floats, checks, behaviours

inline float rdF(uint8_t const *p)
{
  float v;
  memcpy(&v, p, 4);
  return v;
}

inline Check const *rdCheck(uint8_t const *p)
{
  Check const *c;
  memcpy(&c, p, sizeof c);
  return c;
}

inline Beh rdBeh(uint8_t const *p)
{
  Beh b;
  memcpy(static_cast<void *>(&b), p, sizeof b);
  return b;
}
