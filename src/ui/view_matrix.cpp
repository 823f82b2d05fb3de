/*
 * Shows a matrix value as a shader-drawn panel with a text label beside each row. customMatrixVis
 * decides whether the value's type has such a drawing and hands back its handle, whose options
 * then steer drawCustomMatrixView. That uploads the matrix, draws one quad over it and places the
 * labels, with their text from matrixRowText. Matrix data is column-major throughout.
 */
#include "ui/view_matrix.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/graph_colors.h"
#include "compiler/compiled_sheet.h"
#include "render/g8.h"
#include "runtime/assoc.h"
#include "sim/trace.h"
#include "ui/frame_cache.h"
#include "ui/layout_sheet.h"
#include "ui/value_look.h"
#include "ui/view_draw_trace.h"
#include "ui/view_predvis.h"

std::string matrixRowText(DrawMatView const &m, int64_t i, std::optional<SmatView> const &labels, int64_t textLimit)
{
  std::string text;
  if (labels && labels->data && labels->cols > 0 && int64_t(labels->rows) > i) text = std::string((*labels)(uint32_t(i), 0)) + "=";
  int64_t const c = m.cols;
  if (c <= 0 || i < 0 || i >= m.rows || !m.data) return text;
  // With 10 columns and a limit of 4, K is 2: columns 0, 2, 4 and 6 are printed, then 9, so the
  // count can pass the limit by one.
  int64_t const K = textLimit > 0 ? std::max<int64_t>(1, c / textLimit) : 1;
  char const *sep = textLimit > 0 && c / textLimit > 1 ? " . " : " ";
  bool first = true;
  auto put = [&](int64_t j) {
    if (!first) text += sep;
    first = false;
    char buf[32];
    snprintf(buf, sizeof buf, "%.3g", double(m.data[j * m.rows + i]));
    text += buf;
  };
  // Stopping while j + K is still below c keeps the last column from being printed twice.
  for (int64_t j = 0; j + K < c; j += K) put(j);
  put(c - 1);
  return text;
}

std::optional<DrawOpHandle> customMatrixVis(ValueLook const &look, Trace const &first, TypeTag type)
{
  if (!look.enableVisCustomTypes || !first.compiled || type.kind() != TK_mat) return std::nullopt;
  auto const &vis = first.compiled->visByType;
  auto it = vis.find(type);
  if (it == vis.end()) return std::nullopt;
  DrawOpHandle h;
  // The map stores the handle as raw bytes; equal sizes let memcpy rebuild it without alignment or
  // aliasing trouble.
  static_assert(sizeof h == sizeof it->second.bytes);
  memcpy(&h, it->second.bytes, sizeof h);
  if (!h.op) return std::nullopt;
  return h;
}

void drawCustomMatrixView(ValueLook const &look, FrameCache &cache, G8DrawList &list, SheetLayoutCell &layout, DrawOpHandle const &vis,
  DrawMatView const &m)
{
  int64_t const r = m.rows, c = m.cols;
  if (!m.data || r <= 0 || c <= 0) return;

  MatparamUniforms const u = predvisUniforms(m, vis.options);
  vec3 const b = layout.valuePos + 0.125f * layout.xAxis, w = 0.7875f * layout.xAxis, v = 1.05f * layout.yAxis;
  GpuBufferResources &buf = mkPredvisBuf(list.window, m, &cache.predvisUploads);
  // Without a buffer only the panel is left out; the labels are still drawn.
  if (buf.buffers[0]) {
    auto data = list.withMatparamData(buf.buffers[0], &predvisShader);
    auto block = list.withMatparamUniforms(u, &predvisShader);
    float const C = float(c);
    list.addQuad(b - v, vec2(0, -1.05f), b + w - v, vec2(C, -1.05f), b + v, vec2(0, 1.05f), b + w + v, vec2(C, 1.05f), 0,
      &predvisShader);
  }

  std::optional<SmatView> names = assoc_smat(vis.options, "labels");
  std::vector<DrawTraceLabel> labels;
  for (int64_t i = 0; i < r; i++) {
    DrawTraceLabel l;
    // Row centres run downward within 0.95 of the y axis either way: two rows sit at 0.525 and
    // -0.425.
    l.pos = b + w + (1.0f - 1.9f * (float(i) + 0.5f) / float(r)) * layout.yAxis + vec3(0.02f, 0, 0);
    l.text = matrixRowText(m, i, names, look.vecTextLimit);
    Rgba col = goodGraphColor(uint64_t(i));
    l.color = {col[0], col[1], col[2], col[3]};
    l.alignX = 0;
    l.alignY = 0.5f;
    l.layer = 0;
    labels.push_back(std::move(l));
  }
  drawLabels(list, labels, look.pointerOrFar(), look.fontSize);
  // The view stands for the value label and the cursor line.
  layout.labelDrawn = layout.cursorDrawn = true;
}
