// One cell of the sheet view: its text block with highlight, editor cursor and error box, and its
// value area by the kind of its value.
#include "ui/view_cell.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <imgui.h>

#include "base/clock.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "data/blob.h"
#include "link/sim_fetcher_client.h"
#include "link/sim_robot_client.h"
#include "runtime/boxed.h"
#include "runtime/cell_vals.h"
#include "runtime/video_frame.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/act_queue.h"
#include "ui/draw_info.h"
#include "ui/frame_cache.h"
#include "ui/input_editor.h"
#include "ui/input_state.h"
#include "ui/layout_sheet.h"
#include "ui/layout_text.h"
#include "ui/live_state.h"
#include "ui/main_ui.h"
#include "ui/model_data.h"
#include "ui/util_view.h"
#include "ui/value_look.h"
#include "ui/view_draw_trace.h"
#include "ui/trace_samples.h"
#include "ui/view_trace.h"
#include "ui/view_value.h"
#include "ui/view_video.h"

namespace {

// The width and height of a text in the sheet font at size 1.
vec2 textSizeAt1(G8DrawList const &list, std::string_view text, ImFont const *font)
{
  auto [w, h] = list.sizeText(vec3(1, 0, 0), vec3(0, 1, 0), text, font);
  return vec2(w.x(), h.y());
}

ColorPair const editedHighlightCol{{0.15294118f, 0.43921569f, 0.97647059f, 0.18823530f},
  {0.84689987f, 0.89864206f, 0.99574721f, 0.18823530f}};
ColorPair const hoveredHighlightCol{{1, 1, 1, 0.25098040f}, {0.8125f, 0.8125f, 0.8125f, 0.25098040f}};
ColorPair const textCursorCol{{1, 1, 1, 1}, {0.25f, 0.25f, 0.25f, 1}};
ColorPair const errorBoxCol{{0, 0, 0, 0.6f}, {1, 1, 1, 0.6f}};
ColorPair const cursorLineCol{{1, 0.8f, 0.6f, 0.73333335f}, {0.6f, 0.3f, 0, 0.73333335f}};
ColorPair const searchFillCol{{1, 0.4392157f, 0.9764706f, 0.1254902f}, {0.6401961f, 0, 0.6132069f, 0.1254902f}};
ColorPair const searchLineCol{{1, 0.4392157f, 0.9764706f, 0.8f}, {0.6401961f, 0, 0.6132069f, 0.8f}};

// Drawing values through the draw-trace accumulator (what its scenes log and upload kept in d.cache);
// a drawing value owns at least a 5 x 5 area.
void drawCellCustom(SheetModel const &doc, SheetData &d, G8DrawList &list, uint32_t cell, Trace const &trace, SheetLayoutCell &layout)
{
  UiState const &view = d.view;
  Trace const *current = doc.activeTrace.get();
  std::vector<BoxedRef> const refs = trace.compiled ? trace.compiled->getCellRefs(cell) : std::vector<BoxedRef>{};
  if (!refs.empty() && refs[0].type.isDrawOp()) {
    int seeds = doc.rerunSet && view.showAllSeeds ? doc.rerunSet->numSeeds : 1;
    DrawTraceAccum first(list, trace, layout, {doc.sheet.get(), cell, view.pickItem.isCell(cell), &trace == current, view.hoverPoint});
    first.seedCount = seeds;
    first.acts = &d.acts;
    first.cache = &d.cache;
    first.addRange(refs[0], 1);
    first.finish();
    layout.extentWidth = std::max(layout.extentWidth, first.extent.x());
    layout.extentHeight = std::max(layout.extentHeight, layout.textHeight + first.extent.y());
    for (size_t i = 1; i < refs.size() && view.showMultipleValues; i++) {
      if (!refs[i].type.isDrawOp()) continue;
      DrawTraceAccum more(list, trace, layout, {doc.sheet.get(), cell, view.pickItem.isCell(cell), &trace == current, view.hoverPoint});
      more.seedCount = seeds;
      more.acts = &d.acts;
      more.cache = &d.cache;
      more.addRange(refs[i], 0.5f);
      more.finish();
      layout.extentWidth = std::max(layout.extentWidth, more.extent.x());
      layout.extentHeight = std::max(layout.extentHeight, layout.textHeight + more.extent.y());
    }
  }
  // A drawing value always owns a 5 x 5 area.
  layout.extentWidth = std::max(layout.extentWidth, 5.0f);
  layout.extentHeight = std::max(layout.extentHeight, layout.textHeight + 5.0f);
}

} // namespace

void drawCell(SheetModel const &m, SheetData &d, G8DrawList &list, uint32_t cell, SheetLayoutCell &layout, CellParamsDraw const &params)
{
  if (!m.sheet) return;
  Sheet const &sheet = *m.sheet;
  UiState &view = d.view;
  InputState const &input = d.input;
  if (cell >= sheet.nCells || cell >= sheet.cellName.size()) return;
  ImFont const *font = sheetFont();
  if (!font) return;
  float const fs = view.fontSize;
  vec3 const P = layout.pos;
  bool const plain = !layout.inset && !layout.exportMode;
  bool const edited = view.editItem.isCell(cell);
  bool const selected = plain && view.selection.has(cell);

  CellEditableContents ce(view, &sheet, cell);
  static std::vector<Annotation> const noAnnotations;
  ce.applyAnnotations(cell < sheet.cellAnnotations.size() ? sheet.cellAnnotations[cell] : noAnnotations);
  CellErrorView err = sheet.getCellError(cell);

  CellTextInput in;
  in.text = ce.text;
  in.colours = &ce.decorations;
  in.pos = P;
  in.fontSize = fs;
  in.font = font;
  in.errorAt = err.text.empty() ? -1 : int64_t(err.substr.begin) + int64_t(ce.formulaStart);
  in.nameBegin = ce.nameBegin;
  in.nameEnd = ce.nameEnd;
  if (auto const &cs = sheet.compiled; cs && cell < cs->apiDirByCell.size()) in.apiDirection = cs->apiDirByCell[cell];
  // The glyphs of the text as it is drawn here; the sheet's geometry is the layout's.
  CellTextLayout text = layoutCellText(in);
  layout.textWidth = std::max(layout.textWidth, text.width);
  layout.extentWidth = std::max(layout.extentWidth, text.width);
  layout.textHeight = std::max(layout.textHeight, text.height);

  // The label of the knob bound to the cell, right after its text, in the knob-label font.
  if (auto label = knobLabelOf(input, PickItem{PICK_CELL, cell}); label && !text.charPositions.empty())
    if (ImFont const *knobFont = uiFonts[4] ? uiFonts[4] : font)
      list.addText(P + text.charPositions.back() + vec3(0.1f, 0, 0), vec3(0.2f, 0, 0), vec3(0, -0.2f, 0), vec3(0, 0, 1),
        *label, col(fgPlainCol), knobFont, 0, 0, 0, &glowingTextShader);

  if (plain) {
    ColorPair const *hl = edited || selected ? &editedHighlightCol : view.pickItem.isCell(cell) ? &hoveredHighlightCol : nullptr;
    if (hl) {
      Color c = col(*hl);
      float x0 = P.x() - 0.2f * fs, x1 = P.x() + 0.2f * fs + layout.textWidth, y1 = P.y() - layout.textHeight;
      list.addQuad(vec3(x0, P.y(), P.z()), c, vec3(x1, P.y(), P.z()), c, vec3(x0, y1, P.z()), c, vec3(x1, y1, P.z()), c, 0,
        &unshinySolidShader);
    }
    if (edited && view.editCursor < text.charPositions.size()) {
      vec3 c = text.charPositions[view.editCursor] + P;
      ImVec2 w = ImGui::GetIO().Fonts->TexUvWhitePixel;
      vec2 uv(w.x, w.y);
      Color cc = col(textCursorCol);
      list.addQuad(vec3(c.x() - 0.05f * fs, c.y(), c.z()), uv, cc, vec3(c.x() + 0.05f * fs, c.y(), c.z()), uv, cc,
        vec3(c.x() - 0.05f * fs, c.y() - fs, c.z()), uv, cc, vec3(c.x() + 0.05f * fs, c.y() - fs, c.z()), uv, cc, 0,
        &glowingTextShader);
    }
  }

  float const unit = fs / font->FontSize;
  vec3 const right(unit, 0, 0), down(0, -unit, 0), normal(0, 0, 1);
  for (auto const &g : text.glyphs) {
    vec3 pen = g.pos;
    list.addGlyph(pen, right, down, normal, col(g.colour), g.glyph, 0, &glowingTextShader);
  }

  if (plain && params) params(list, cell, layout, text.charPositions, ce);

  if (!err.text.empty()) {
    vec3 const E = text.errorPos;
    vec3 const A(P.x(), E.y() - fs, E.z());
    vec2 wh = textSizeAt1(list, err.text, font);
    float W = std::max(wh.x(), (E.x() - P.x()) / fs);
    Color box = col(errorBoxCol);
    list.addQuad(A + vec3(-0.5f * fs, 0.1f * fs, 0), box, A + vec3((W + 0.5f) * fs, 0.1f * fs, 0), box,
      A + vec3(-0.5f * fs, -(wh.y() + 0.5f) * fs, 0), box, A + vec3((W + 0.5f) * fs, -(wh.y() + 0.5f) * fs, 0), box, 1.5f,
      &unshinySolidShader);
    Color red = col(fgErrorCol);
    list.addText(E, vec3(fs, 0, 0), vec3(0, -fs, 0), normal, "^", red, font, 0, 0, 0, &glowingTextShader);
    list.addText(A, vec3(fs, 0, 0), vec3(0, -fs, 0), normal, err.text, red, font, 0, 0, 0, &glowingTextShader);
  }
}

std::vector<std::shared_ptr<Trace const>> cellTraceList(SheetModel const &doc, UiState const &view, Trace const &trace)
{
  std::vector<std::shared_ptr<Trace const>> out;
  if (!doc.rerunSet || !doc.rerunSet->pureSheet) return out;
  RerunResult const &pure = *doc.rerunSet->pureSheet;
  auto take = [&](std::shared_ptr<Trace const> t) {
    if (t && t.get() != &trace && t->compiled == trace.compiled) out.push_back(std::move(t));
  };
  if (view.showAllSeeds)
    for (int32_t i = 0; i < doc.rerunSet->numSeeds; i++) take(pure.getTraceBySeed(i, std::numeric_limits<double>::infinity()));
  if (trace.compiled) {
    for (uint32_t f : trace.compiled->forkOrder) {
      if (!doc.rerunSet->isForkEnabled(f)) continue;
      take(pure.getTraceByFork(f));
    }
  }
  return out;
}

void drawCellData(SheetModel const &doc, SheetData &d, G8DrawList &list, uint32_t cell, SheetLayoutCell &layout, Trace const &trace)
{
  UiState const &view = d.view;
  FrameCache &cache = d.cache;
  if (!doc.sheet || cell >= doc.sheet->nCells) return;
  Sheet const &sheet = *doc.sheet;
  vec3 const P = layout.pos;
  bool const hasError = !sheet.getCellError(cell).text.empty();
  // The value area's own reach, for the next frame's layout.
  float const textExtentWidth = layout.extentWidth, textExtentHeight = layout.extentHeight;
  layout.extentWidth = layout.extentHeight = 0;
  // Without a compiled sheet behind the trace there are no values to show: the text only.
  if (!hasError && trace.compiled) {
    std::vector<BoxedRef> refs = trace.compiled->getCellRefs(cell);
    DrawInfo &info = cache.drawInfo(cell);
    // The further traces stay alive through the shared references until the cell is drawn.
    std::vector<std::shared_ptr<Trace const>> further = cellTraceList(doc, view, trace);
    std::vector<Trace const *> traces{&trace};
    for (auto const &t : further) traces.push_back(t.get());
    traceAutoRange(cache.traceCache, traces, refs, sheet.nSymbols, info);
    if (animateScale(info)) uiPollLive = true;
    TypeTag type = sheet.getCellType(cell);
    switch (type.kind()) {
      case TK_undef:
      case TK_error:
      case TK_Api: break;
      case TK_DrawOp: {
        layout.valuePos = vec3(P.x() + 2.5f, P.y() - 2.375f - layout.textHeight, P.z());
        drawCellCustom(doc, d, list, cell, trace, layout);
        for (auto const &t : further) {
          SheetLayoutCell copy = layout;
          copy.secondary = true;
          copy.scale = layout.scale / 2;
          drawCellCustom(doc, d, list, cell, *t, copy);
        }
        break;
      }
      case TK_VideoFrame:
        layout.valuePos = vec3(P.x() + 2.5f, P.y() - 2.375f - layout.textHeight, P.z());
        drawCellVideo(doc, d, list, cell, trace, layout);
        break;
      default:
        layout.valuePos = P - layout.yAxis + vec3(0, -0.025f - layout.textHeight, 0);
        drawCellTraceTex(sheet, valueLook(view, cell), cache, list, {cell, traces, refs, info}, layout);
        drawCellLabel(valueLook(view, cell), list, trace, layout, refs, info);
        drawCellCursor(list, layout);
        break;
    }
  }

  if (!layout.inset && !layout.exportMode && !layout.secondary) {
    if (cache.valueReach.size() < sheet.nCells) cache.valueReach.resize(sheet.nCells);
    cache.valueReach[cell] = ValueReach{layout.extentWidth, std::max(layout.extentHeight - layout.textHeight, 0.0f)};
  }
  layout.extentWidth = std::max(layout.extentWidth, textExtentWidth);
  layout.extentHeight = std::max(layout.extentHeight, textExtentHeight);

  if (view.uiMode == MODE_SEARCH && view.searchMatches.has(cell)) {
    auto const &matches = view.searchMatches.members;
    bool current = view.searchIndex >= 0 && !matches.empty() && matches[size_t(view.searchIndex) % matches.size()] == cell;
    float u = current ? 0.1f : 0.025f;
    float z = P.z() - 0.05f;
    vec3 TL(P.x() - u, P.y() + u, z), TR(P.x() + layout.extentWidth + u, P.y() + u, z);
    vec3 BL(P.x() - u, P.y() - layout.extentHeight - u, z), BR(P.x() + layout.extentWidth + u, P.y() - layout.extentHeight - u, z);
    Color fill = col(searchFillCol);
    list.addQuad(TL, fill, TR, fill, BL, fill, BR, fill, 0, &litSolidShader);
    list.addThickCurve({TL, TR, BR, BL, TL, TR}, vec3(0, 0, 1), col(searchLineCol), u, 0, &glowingTextShader);
  }
}

void drawCellCursor(G8DrawList &list, SheetLayoutCell &layout)
{
  if (layout.cursorDrawn || layout.exportMode) return;
  layout.cursorDrawn = true;
  vec3 at = layout.valuePos + layout.cursorOffset;
  list.addThickCurve({at - layout.yAxis, at + layout.yAxis}, vec3(0, 0, 1), col(cursorLineCol), layout.lineWidth, 0,
    &glowingTextShader);
}

