// The hover pop-out: the value over time of the sub-expression (or the name) under the pointer,
// drawn above the hovered cell with the same sparkline, label and cursor line as a value area.
#include "ui/view_cell_debug.h"

#include <algorithm>
#include <memory>

#include <imgui.h>

#include "base/num_display.h"
#include "compiler/compiled_sheet.h"
#include "compiler/sheet_compile.h"
#include "formula/ast.h"
#include "render/g8.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/cell_look.h"
#include "ui/draw_info.h"
#include "ui/frame_cache.h"
#include "ui/layout_sheet.h"
#include "ui/main_ui.h"
#include "ui/model_data.h"
#include "ui/trace_samples.h"
#include "ui/util_view.h"
#include "ui/value_look.h"
#include "ui/view_cell.h"
#include "ui/view_trace.h"
#include "ui/view_value.h"

namespace {

ColorPair const panelCol{{0, 0, 0, 0.93333334f}, {1, 1, 1, 0.93333334f}};
ColorPair const calloutCol{{0.6f, 0.6f, 0.6f, 1}, {0.35f, 0.35f, 0.35f, 1}};

// The backing panel of the pop-out and, for a range [f, l] of the cell's characters, an outline
// around it with a tongue reaching down to those characters.
struct CharRange {
  // The default 0, 0 fails the f < l test in drawCallout, so an empty range gets the panel and no
  // outline.
  size_t first = 0, last = 0;
};
void drawCallout(G8DrawList &list, SheetLayoutCell const &cell, SheetLayoutCell const &pop, std::vector<vec3> const &C, CharRange range,
  float fs)
{
  auto const [f, l] = range;
  vec3 const &V = pop.valuePos, &X = pop.xAxis, &Y = pop.yAxis;
  // The panel hangs on the value area's axes: 0.1 of the x axis spare at each side, 1.25 y axes up
  // and 1.15 down from valuePos. The extra height above leaves room for the title, which
  // drawCellDebug places one y axis up.
  vec3 const TL = V + 1.25f * Y - 0.1f * X, TR = V + 1.25f * Y + 1.1f * X;
  vec3 const BL = V - 1.15f * Y - 0.1f * X, BR = V - 1.15f * Y + 1.1f * X;
  Color const back = col(panelCol);
  list.addQuad(TL, back, TR, back, BL, back, BR, back, -1, &maskShader);
  // C[l] is read below, so l must itself be an index of C and not merely its size. A range that
  // fails keeps the panel already drawn.
  if (!(f < l && l < C.size())) return;
  vec3 const &P = cell.pos;
  vec3 const A = C[f] + P + vec3(-0.01f, -fs, 0), B = C[l] + P + vec3(0.01f, -fs, 0);
  // One closed line: over the top, down the right side, along the bottom edge to above B, down to
  // B, across under the characters to A, back up and round to the start. A and B lie one font size
  // below their characters' positions, with the cell's corner added because C is relative to it.
  list.addThickCurve({TL, TR, BR, vec3(B.x(), BR.y(), B.z()), B, A, vec3(A.x(), BL.y(), A.z()), BL, TL}, vec3(0, 0, 1), col(calloutCol),
    0.03f, 0, &glowingTextShader);
}

} // namespace

// The end is the position after the last byte, so C needs an entry there too. With fs 0.5, a start
// at (1, 0) and an end at (2, 0), the hit box is x 1 to 2 and y -0.5 to 0. A range that wraps to a
// line where its end lies left of its start can't be hit.
bool debugRangePointed(std::vector<vec3> const &C, uint64_t s, uint64_t e, vec2 const &h, float fs)
{
  if (!(s < e) || !(e < C.size())) return false;
  return C[s].x() <= h.x() && h.x() <= C[e].x() && C[s].y() - fs <= h.y() && h.y() <= C[s].y();
}

std::vector<DebugTestPoint> cellDebugHits(std::vector<DebugTestPoint> const &probes, std::vector<vec3> const &C, uint32_t formulaStart,
  vec2 const &h, float fs)
{
  std::vector<DebugTestPoint> hits;
  // The offsets are added in 64 bits, so a large sum fails the size test instead of wrapping to a
  // small index.
  for (DebugTestPoint const &p : probes)
    if (debugRangePointed(C, uint64_t(formulaStart) + p.substr.begin, uint64_t(formulaStart) + p.substr.end, h, fs)) hits.push_back(p);
  return hits;
}

SheetLayoutCell cellDebugLayout(SheetLayoutCell const &cell)
{
  SheetLayoutCell pop = cell;
  // A cell 1.2 high is lifted by 1.5. Both pos and valuePos must take the same shift, or the value
  // area would part from its cell.
  vec3 const up(0, cell.size.y() + 0.3f, 0.01f);
  pop.pos += up;
  pop.valuePos += up;
  pop.yAxis *= 2;
  pop.hovered = false;
  return pop;
}

std::string cellDebugTitle(std::string_view formula, FormulaSubstr const &range, TypeTag type)
{
  std::string text;
  // substr throws when it starts past the end, hence the test; a count that runs over is cut by
  // substr itself. For "a + b*c" the range 4 to 7 gives "b*c", and for the shorter "a + b" it
  // gives "b".
  if (range.begin < formula.size()) text = formula.substr(range.begin, range.end > range.begin ? range.end - range.begin : 0);
  return text + " \u220a " + typeName(type);
}

void drawCellDebug(SheetModel const &doc, SheetData &d, G8DrawList &list, uint32_t cell, SheetLayoutCell &layout)
{
  if (!doc.activeTrace) return;
  Trace const &trace = *doc.activeTrace;
  UiState const &view = d.view;
  FrameCache &cache = d.cache;
  CompiledSheet const *cs = trace.compiled.get();
  if (!cs || !trace.keepPads || trace.pads.empty() || !doc.sheet || cell >= doc.sheet->nCells || cell >= cache.cellGeom.size()) return;
  Sheet const &sheet = *doc.sheet;
  ImFont const *font = sheetFont();
  if (!font || !layout.global) return;

  std::vector<std::shared_ptr<Trace const>> further = cellTraceList(doc, view.showAllSeeds, trace);
  // These are borrowed pointers: `further` holds the shared ownership and has to stay in scope
  // until the last drawing call.
  std::vector<Trace const *> traces{&trace};
  for (auto const &t : further) traces.push_back(t.get());
  SheetLayoutCell pop = cellDebugLayout(layout);
  CellGeom const &geom = cache.cellGeom[cell];
  std::vector<vec3> const &C = geom.charPositions;
  vec3 const H3 = view.hoverPoint - layout.pos;
  vec2 const H(H3.x(), H3.y());
  float const fs = view.fontSize;
  uint32_t const formulaStart = uint32_t(std::max(geom.formulaStart, 0));
  // A local DrawInfo, so the range chosen for the pop-out never overwrites the cell's own stored
  // drawing settings.
  DrawInfo info;

  // Ranges out of step with the text cannot be pointed at; those of a newer formula than the trace's
  // compiled sheet may name other characters, which the title never reads past.
  std::vector<DebugTestPoint> const probes = sheet.debugsNow(cs, cell);
  std::vector<DebugTestPoint> hits = cellDebugHits(probes, C, formulaStart, H, fs);
  std::string title;
  // Sub-expressions win over the name. All hits are traced together, but only the first one sets
  // the outline and the title.
  if (!hits.empty()) {
    FormulaSubstr const &r = hits[0].substr;
    drawCallout(list, layout, pop, C, {size_t(formulaStart) + r.begin, size_t(formulaStart) + r.end}, fs);
    traceAutoRange(cache.traceCache, traces, hits, sheet.nSymbols, info);
    // The range is set outright to a tidied form of the target just computed and marked as set
    // before the trace and label are drawn, so both use the same scale.
    info.range = float(tidyScale(double(info.targetRange)));
    info.rangeSet = true;
    drawCellTraceTex(sheet, valueLook(view, cell), cache, list, {cell, traces, hits, info}, pop);
    drawCellLabel(valueLook(view, cell), list, trace, pop, hits, info);
    drawCellCursor(list, pop);
    std::string_view formula = cell < sheet.cellFormula.size() ? std::string_view(sheet.cellFormula[cell]) : std::string_view();
    title = cellDebugTitle(formula, r, hits[0].val.type);
  }
  else {
    // Negative positions become 0, so a cell without a name range ends up with 0, 0, which
    // debugRangePointed rejects as empty.
    uint64_t nb = uint64_t(std::max(geom.nameBegin, 0)), ne = uint64_t(std::max(geom.nameEnd, 0));
    if (!debugRangePointed(C, nb, ne, H, fs)) return;
    std::vector<BoxedRef> refs = cs->getCellRefs(cell);
    if (refs.empty()) return;
    drawCallout(list, layout, pop, C, {size_t(nb), size_t(ne)}, fs);
    traceAutoRange(cache.traceCache, traces, refs, sheet.nSymbols, info);
    info.range = float(tidyScale(double(info.targetRange)));
    info.rangeSet = true;
    drawCellTraceTex(sheet, valueLook(view, cell), cache, list, {cell, traces, refs, info}, pop);
    drawCellLabel(valueLook(view, cell), list, trace, pop, refs, info);
    drawCellCursor(list, pop);
    TypeTag type = cell < cs->cellType.size() ? cs->cellType[cell] : TypeTag();
    title = (cell < sheet.cellName.size() ? sheet.cellName[cell] : std::string()) + " \u220a " + typeName(type);
  }
  list.addText(pop.valuePos + pop.yAxis, vec3(0.15f, 0, 0), vec3(0, -0.15f, 0), vec3(0, 0, 1), title, col(fgPlainCol), font, 0, 1, 0,
    &glowingTextShader);
}
