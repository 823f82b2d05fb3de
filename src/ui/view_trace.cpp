// Sparklines of cells' values drawn from their sample buffers: the quad, value ticks and labels,
// time labels, a behaviour's legend; and a parameter's value matrix in a storage buffer.
// Index: the sparkline quad and labels · a cell's sparkline or custom view · a parameter's buffer
#include "ui/view_trace.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <imgui.h>

#include "base/graph_colors.h"
#include "base/repr.h"
#include "compiler/sheet_compile.h"
#include "doc/param_suite.h"
#include "render/g8.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/draw_info.h"
#include "ui/frame_cache.h"
#include "ui/layout_sheet.h"
#include "ui/trace_read.h"
#include "ui/trace_samples.h"
#include "ui/value_look.h"
#include "ui/util_view.h"
#include "ui/view_matrix.h"

// ---- the sparkline quad and labels

namespace {

ColorPair const tickCol{{1, 1, 1, 0.5333f}, {0.25f, 0.25f, 0.25f, 0.5333f}};

// A series' built buffers and the step sampling they were built with.
struct SparkBuffers {
  GpuBufferResources &res;
  int64_t stepStride = 1;
};

// The sparkline quad over the series' built buffers, its value ticks and labels, the time labels
// when hovered, a behaviour's legend.
template <typename Source>
void drawSparkline(Sheet const &sheet, ValueLook const &look, G8DrawList &list, TraceSeries<Source> const &series, SparkBuffers buffers,
  SheetLayoutCell &layout)
{
  uint32_t const cell = series.cell;
  TypeTag const type = typeOf(series.sources[0]);
  Trace const &first = *series.traces[0];
  DrawInfo const &info = series.info;
  auto [res, stepStride] = buffers;
  SheetLayoutGlobal const &g = *layout.global;
  TraceUniforms u;
  u.vmax = info.range;
  u.vmin = -info.range;
  u.vscale = std::max(info.range, 0.001f);
  u.nSteps = uint32_t(first.size());
  u.checkFailed = cell != 0xFFFFFFFFu && first.flaggedCells.has(cell) && !layout.expanded ? 1 : 0;
  u.isReward = look.reward ? 1 : 0;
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

} // namespace

// ---- a cell's sparkline or custom view

namespace {

// The sparkline of a cell's values or probes: buffers built (or found) in the list's window, then drawn.
template <typename Source>
void drawSparklineOf(Sheet const &sheet, ValueLook const &look, FrameCache &cache, G8DrawList &list, TraceSeries<Source> const &series,
  SheetLayoutCell &layout)
{
  G8Window &win = list.window;
  GpuBufferResources &res = mkTraceBuf(win, cache.traceCache, look, series, layout, &cache.traceBufBuilds);
  if (!res.built || res.empty || !res.buffers[0] || !res.buffers[1]) return;
  int64_t const stepStride = traceBufStepStride(win, look, series, layout);
  drawSparkline(sheet, look, list, series, {res, stepStride}, layout);
}

// The custom matrix view in place of the sparkline, when the first value's type has one: true when
// it stands in, drawn from the value at the cursor step, or nothing at all for a step without it.
template <typename Source>
bool drawCustomViewOf(ValueLook const &look, FrameCache &cache, G8DrawList &list, Trace const &first, SheetLayoutCell &layout,
  Source const &src)
{
  if (!inRange(src) || !layout.global) return false;
  TypeTag const t = typeOf(src);
  std::optional<DrawOpHandle> vis = customMatrixVis(look, first, t);
  if (!vis) return false;
  int32_t const step = layout.global->cursorIndex;
  auto rd = readerOf(first, src);
  if (uint8_t const *p = step >= 0 ? rd.at(first, size_t(step)) : nullptr)
    drawCustomMatrixView(look, cache, list, layout, *vis, DrawMatView{reinterpret_cast<float const *>(p), t.rows(), t.cols()});
  return true;
}

template <typename Source>
void drawCellTraceTexOf(Sheet const &sheet, ValueLook const &look, FrameCache &cache, G8DrawList &list, TraceSeries<Source> const &series,
  SheetLayoutCell &layout)
{
  if (series.sources.empty() || series.traces.empty() || !series.traces[0]) return;
  if (drawCustomViewOf(look, cache, list, *series.traces[0], layout, series.sources[0])) return;
  drawSparklineOf(sheet, look, cache, list, series, layout);
}

} // namespace

void drawCellTraceTex(Sheet const &sheet, ValueLook const &look, FrameCache &cache, G8DrawList &list, TraceSeries<BoxedRef> const &series,
  SheetLayoutCell &layout)
{
  drawCellTraceTexOf(sheet, look, cache, list, series, layout);
}

void drawCellTraceTex(Sheet const &sheet, ValueLook const &look, FrameCache &cache, G8DrawList &list,
  TraceSeries<DebugTestPoint> const &series, SheetLayoutCell &layout)
{
  drawCellTraceTexOf(sheet, look, cache, list, series, layout);
}

// ---- a parameter's buffer

GpuBufferResources &mkParamBuf(G8Window &win, Sheet const &sheet, uint32_t param)
{
  // No such parameter: the window's one entry that is never built (entries not built stay in the cache).
  if (param >= sheet.paramType.size()) return win.gpuBufferCache[BigKey("mkParamBuf.unbuilt")];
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
