#pragma once
// Sparklines of cells' values drawn from their sample buffers (ui/trace_samples.h): the quad with the
// "trace" shader's uniforms, value ticks and labels, time labels, a behaviour's legend; and the
// buffer of a parameter's value matrix.
// Index: the trace shader's uniforms · a cell's sparkline or custom view · a parameter's buffer
#include <cstdint>

#include "render/g8_buffers.h"
#include "ui/trace_samples.h"

struct BoxedRef;
struct DebugTestPoint;
struct FrameCache;
struct G8DrawList;
struct Sheet;
struct SheetLayoutCell;
struct ValueLook;

// ---- the trace shader's uniforms

// The trace shader's uniform block.
struct TraceUniforms {
  float vmax = 0;            // the displayed range
  float vmin = 0;            // minus the range
  float vscale = 0;          // max(range, 0.001)
  uint32_t nSteps = 0;       // steps of the first trace (S)
  uint32_t checkFailed = 0;  // the cell failed a check in the first trace (not in the expanded look)
  uint32_t isReward = 0;     // the cell is shown as a reward
  uint32_t sampleStride = 0; // steps per sample column when the run was subsampled; 0 for every step
  uint32_t reserved = 0;
};
static_assert(sizeof(TraceUniforms) == 32);

// ---- a cell's sparkline or custom view

// The sparkline of a cell's values over the traces (buffers built or found in the list's window's
// buffer cache from the samples cache.traceCache keeps, builds counted in cache.traceBufBuilds), its
// value ticks and labels, time labels when hovered, a behaviour's legend; a matrix type with a "vis."
// entry draws its custom view instead (nothing at all for a cursor step without the value).
void drawCellTraceTex(Sheet const &sheet, ValueLook const &look, FrameCache &cache, G8DrawList &list, TraceSeries<BoxedRef> const &series,
  SheetLayoutCell &layout);
// The same for debug probes of the cell's sub-expressions (the hover pop-out), the custom view too.
void drawCellTraceTex(Sheet const &sheet, ValueLook const &look, FrameCache &cache, G8DrawList &list,
  TraceSeries<DebugTestPoint> const &series, SheetLayoutCell &layout);

// ---- a parameter's buffer

// A parameter's current value matrix in a storage buffer (buffer 0), keyed by its value's hash;
// an entry that is never built for a parameter the sheet lacks.
GpuBufferResources &mkParamBuf(G8Window &win, Sheet const &sheet, uint32_t param);
