// The value of a cell at the cursor step as text beside its sparkline: a number at the height of
// its point, a vector as a row and a matrix as a small table in tints of the series colours, a string
// as it is.
#include "ui/view_value.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <imgui.h>

#include "base/graph_colors.h"
#include "compiler/sheet_compile.h"
#include "render/g8.h"
#include "runtime/cell_vals.h"
#include "runtime/cpu_state.h"
#include "ui/draw_info.h"
#include "sim/trace.h"
#include "ui/layout_sheet.h"
#include "ui/trace_read.h"
#include "ui/util_view.h"
#include "ui/value_look.h"
#include "values/type_layout.h"
#include "values/value_layouts.h"

namespace {

// 0.3 + 0.7 x each component of series colour i.
Color elementTint(uint64_t i)
{
  // A component of 0 becomes 0.3 and 1 stays 1, so a dark series colour is lifted towards white;
  // the fourth component is lifted the same way.
  Rgba c = goodGraphColor(i);
  return Color(0.3f + 0.7f * c[0], 0.3f + 0.7f * c[1], 0.3f + 0.7f * c[2], 0.3f + 0.7f * c[3]);
}

// The sign is written for positive numbers too, with three significant digits: 0.5 gives "+0.5",
// 1234.5 gives "+1.23e+03".
std::string signedText(float x)
{
  char buf[64];
  snprintf(buf, sizeof buf, "%+0.3g", double(x));
  return buf;
}

// Copies the four bytes out, so p needs no float alignment; the caller must have checked that they
// lie inside the buffer.
float rdF(uint8_t const *p)
{
  float v;
  memcpy(&v, p, 4);
  return v;
}

std::complex<float> rdCF(uint8_t const *p) { return {rdF(p), rdF(p + 4)}; }

// The kinds drawLabelAt has a branch for; both drawCellLabel overloads stop at the others before
// they look up any bytes.
bool labelledKind(TypeKind kind) { return kind == TK_F || kind == TK_CF || kind == TK_mat || kind == TK_cmat || kind == TK_string; }

// The label of a value of type t whose bytes at the cursor step are at p, in the sheet font.
void drawLabelAt(ValueLook const &look, G8DrawList &list, SheetLayoutCell &layout, DrawInfo const &info, TypeTag t, uint8_t const *p)
{
  ImFont const *font = sheetFont();
  TypeKind const kind = t.kind();
  auto order = list.withRelDrawOrder(1);
  vec3 const right(0.15f, 0, 0), down(0, -0.15f, 0), normal(0, 0, 1);
  Color const fg = col(fgPlainCol.cur());
  vec3 const beside = layout.valuePos + layout.cursorOffset + vec3(0.03f, 0, 0);
  // The height of value v on the sparkline, 0 where the range cannot place it.
  auto heightOf = [&](float v) {
    // A range of 0 makes the quotient infinite or NaN, which puts the text at the middle line.
    // Nothing is clamped: with range 2, a value of 1 sits half of yAxis up and 3 sits 1.5 yAxis
    // up.
    float f = v / info.range;
    return std::isfinite(f) ? vec3(f * layout.yAxis) : vec3(0, 0, 0);
  };
  // The rows and columns to show, which may be fewer than the type's own R and C; the real-valued
  // branches mark what is cut with "...".
  auto [rows, cols] = textDims(look, t, layout);

  switch (kind) {
    case TK_F: {
      float v = rdF(p);
      list.addText(beside + heightOf(v), right, down, normal, fmtVal(v), fg, font, 0, 0.5f, 0, &glowingTextShader);
      return;
    }
    case TK_CF: {
      // The real part alone sets the height; the text shows both parts.
      std::complex<float> z = rdCF(p);
      list.addText(beside + heightOf(z.real()), right, down, normal, fmtVal(z), fg, font, 0, 0.5f, 0, &glowingTextShader);
      return;
    }
    case TK_string: {
      StrView s;
      memcpy(static_cast<void *>(&s), p, sizeof s);
      list.addText(beside, right, down, normal, s.sv(), fg, font, 0, 0.5f, 0, &glowingTextShader);
      return;
    }
    default: break;
  }
  if (rows <= 0 || cols <= 0) return;
  // Just right of the sparkline's right end, level with its top, so the expanded text does not
  // cover the curve.
  vec3 const cornerOrigin = layout.valuePos + 1.05f * layout.xAxis + layout.yAxis;
  uint32_t const R = t.rows(), C = t.cols();

  // The backing panel of the expanded view: the mask colour behind [x0, x1] x [y1, y0].
  auto panel = [&](float x0, float y0, float x1, float y1) {
    auto behind = list.withRelDrawOrder(-0.1f);
    Color m = col(maskPlainCol.cur());
    float z = cornerOrigin.z();
    list.addQuad(vec3(x0, y0, z), m, vec3(x1, y0, z), m, vec3(x0, y1, z), m, vec3(x1, y1, z), m, 0, &maskShader);
  };

  // A column vector is laid out along one line, its elements side by side.
  if (kind == TK_mat && C == 1) {
    vec3 origin = layout.expanded ? cornerOrigin : beside;
    vec3 pen = origin;
    for (int64_t i = 0; i < rows; i++) {
      list.addTextAdvance(pen, right, down, normal, signedText(rdF(p + 4 * size_t(i))), elementTint(uint64_t(i)), font, 0.25f,
        &glowingTextShader);
      pen += vec3(0.1f, 0, 0);
    }
    if (rows < int64_t(R)) list.addTextAdvance(pen, right, down, normal, "...", fg, font, 0.25f, &glowingTextShader);
    // The panel comes after the text because its right edge is where the pen ended; its lower draw
    // order still puts it behind.
    if (layout.expanded) panel(origin.x(), origin.y(), pen.x(), std::min(origin.y(), pen.y()) - 0.15f);
    return;
  }
  if (kind == TK_mat) {
    // Raises the first line so the table straddles the value's middle line: 3 rows start 0.2625
    // up, and the lines follow at 0.1125 and -0.0375.
    vec3 origin = layout.expanded ? cornerOrigin : beside + vec3(0, 0.15f * (0.5f * float(rows) + 0.25f), 0);
    float furthest = origin.x();
    float lastLine = origin.y();
    for (int64_t u = 0; u < rows; u++) {
      vec3 pen = origin + vec3(0, -0.15f * float(u), 0);
      lastLine = pen.y();
      for (int64_t j = 0; j < cols; j++) {
        // Elements are stored column by column, so the step between columns is the full R even
        // when fewer rows are shown: with R = 3, row 1 of column 2 is element 7, at byte 28.
        float v = rdF(p + 4 * (size_t(j) * R + size_t(u)));
        // The tint index counts along rows with the full C, so an element keeps its colour however
        // many columns are cut.
        list.addTextAdvance(pen, right, down, normal, signedText(v), elementTint(uint64_t(u) * C + uint64_t(j)), font, 0.25f,
          &glowingTextShader);
        pen += vec3(0.1f, 0, 0);
      }
      if (cols < int64_t(C)) list.addTextAdvance(pen, right, down, normal, "...", fg, font, 0.25f, &glowingTextShader);
      furthest = std::max(furthest, pen.x());
    }
    // The extra line also moves lastLine and furthest, so the panel covers the dots.
    if (rows < int64_t(R)) {
      vec3 pen = origin + vec3(0, -0.15f * float(rows), 0);
      lastLine = pen.y();
      list.addTextAdvance(pen, right, down, normal, "...", fg, font, 0.25f, &glowingTextShader);
      furthest = std::max(furthest, pen.x());
    }
    if (layout.expanded) panel(origin.x() - 0.05f, origin.y() + 0.05f, furthest + 0.05f, lastLine - 0.2f);
    return;
  }
  // A complex vector becomes one string in the plain text colour, with 8 bytes read per element.
  if (kind == TK_cmat && C == 1) {
    std::string text;
    for (int64_t i = 0; i < rows; i++) {
      if (i) text += " ";
      text += fmtVal(rdCF(p + 8 * size_t(i)));
    }
    list.addText(beside, right, down, normal, text, fg, font, 0, 0.5f, 0, &glowingTextShader);
    return;
  }
  if (kind == TK_cmat) {
    vec3 origin = beside + vec3(0, 0.15f * (0.5f * float(rows) - 0.25f), 0);
    for (int64_t u = 0; u < rows; u++) {
      vec3 pen = origin + vec3(0, -0.15f * float(u), 0);
      for (int64_t j = 0; j < cols; j++) {
        list.addTextAdvance(pen, right, down, normal, fmtVal(rdCF(p + 8 * (size_t(j) * R + size_t(u)))),
          elementTint(uint64_t(u) * uint64_t(cols) + uint64_t(j)), font, 0.25f, &glowingTextShader);
        pen += vec3(0.1f, 0, 0);
      }
    }
  }
}

} // namespace

void drawCellLabel(ValueLook const &look, G8DrawList &list, Trace const &trace, SheetLayoutCell &layout, std::vector<BoxedRef> const &values,
  DrawInfo const &info)
{
  // The flag is set before the checks below, so a first call that draws nothing still uses up this
  // layout's label; export mode leaves the flag alone.
  if (layout.labelDrawn || layout.exportMode) return;
  layout.labelDrawn = true;
  if (values.empty() || !values[0].valid()) return;
  BoxedRef const &ref = values[0];
  TypeTag const t = ref.type;
  if (!labelledKind(t.kind())) return;
  ImFont const *font = sheetFont();
  if (!font || !layout.global) return;

  CellVals const *vals = trace.getVal(layout.global->cursorIndex);
  if (!vals) return;
  // The end of the value is summed in 64 bits and must not pass the buffer: offset 96 with size 16
  // needs at least 112 bytes. A value beyond it is reported and skipped, and drawing goes on.
  uint32_t size = t.isComplete() ? allocSize(t) : 0;
  if (vals->bufSize < uint64_t(ref.ofs) + size) {
    vals->reportOverflow(ref);
    return;
  }
  drawLabelAt(look, list, layout, info, t, vals->data() + ref.ofs);
}

void drawCellLabel(ValueLook const &look, G8DrawList &list, Trace const &trace, SheetLayoutCell &layout,
  std::vector<DebugTestPoint> const &probes, DrawInfo const &info)
{
  if (layout.labelDrawn || layout.exportMode) return;
  layout.labelDrawn = true;
  if (probes.empty()) return;
  ValSuite const &v = probes[0].val;
  // A constant has no label: only a computed value changes with the cursor.
  if (!v.isPad() || !labelledKind(v.type.kind())) return;
  // The index picks the probe's offset for the trace's batch width, so a negative one must stop
  // here before v.ofs is read.
  int w = debugBatchIndex(trace.batchWidth);
  if (w < 0) throw std::runtime_error("Bad batch");
  ImFont const *font = sheetFont();
  if (!font || !layout.global) return;
  Pad const *pad = trace.getPad(layout.global->cursorIndex);
  if (!pad) return;
  uint32_t size = v.type.isComplete() ? allocSize(v.type) : 0;
  // Each lane's copy lies one stride after the previous, and a negative laneIndex reads lane 0:
  // offset 64, lane 3 and stride 16 give 112. A value that would end past the pad is skipped
  // without a report.
  uint64_t ofs = uint64_t(v.ofs[w]) + uint64_t(std::max(trace.laneIndex, 0)) * batchStride(v.type);
  if (ofs + size > pad->size) return;
  drawLabelAt(look, list, layout, info, v.type, pad->data() + ofs);
}
