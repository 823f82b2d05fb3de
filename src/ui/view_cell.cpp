// One cell of the sheet view: its text block with highlight, editor cursor and error box, and its
// value area by the kind of its value.
#include "ui/view_cell.h"

#include <algorithm>
#include <cmath>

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
#include "ui/cell_look.h"
#include "ui/draw_info.h"
#include "ui/frame_cache.h"
#include "ui/input_editor.h"
#include "ui/layout_sheet.h"
#include "ui/layout_text.h"
#include "ui/main_ui.h"
#include "ui/model_data.h"
#include "ui/util_view.h"
#include "ui/value_look.h"
#include "ui/trace_samples.h"
#include "ui/view_draw_trace.h"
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
} // namespace

// Lays the text out afresh for its glyphs and widens the layout's measures where this result is
// larger. The highlight and the editor cursor are added to the list before the glyphs, the error
// box and its message after them. Without a font nothing is drawn and the layout stays untouched.
void drawCell(CellLook const &look, G8DrawList &list, SheetLayoutCell &layout, CellParamsDraw const &params)
{
  ImFont const *font = look.frame ? look.frame->font : nullptr;
  if (!font) return;
  float const fs = look.values.fontSize;
  vec3 const P = layout.pos;
  // Insets and exported cells get no highlight, no editor cursor and no parameter drawing.
  bool const plain = !layout.inset && !layout.exportMode;
  bool const selected = plain && look.selected;

  std::string const text = std::string(look.name) + " = " + std::string(look.formula);
  // The 3 is the length of " = ": for the name "ab", nameEnd is 2 and the formula starts at 5.
  uint32_t const nameEnd = uint32_t(look.name.size()), formulaStart = nameEnd + 3;
  std::vector<std::array<float, 4>> const colours = textColours(uint32_t(text.size()), 0, nameEnd, formulaStart, look.annotations, look.pick);
  CellTextInput in;
  in.text = text;
  in.colours = &colours;
  in.pos = P;
  in.fontSize = fs;
  in.font = font;
  // The error position counts from the start of the formula, while the layout counts from the
  // start of the whole text. With formulaStart 5, an error at 4 becomes 9; -1 stands for no error.
  in.errorAt = look.error.empty() ? -1 : int64_t(look.errorAt.begin) + int64_t(formulaStart);
  in.nameBegin = 0;
  in.nameEnd = nameEnd;
  in.apiDirection = look.apiDirection;
  // The glyphs of the text as it is drawn here; the sheet's geometry is the layout's.
  CellTextLayout laid = layoutCellText(in);
  layout.textWidth = std::max(layout.textWidth, laid.width);
  layout.extentWidth = std::max(layout.extentWidth, laid.width);
  layout.textHeight = std::max(layout.textHeight, laid.height);

  // The label of the knob bound to the cell, right after its text, in the knob-label font.
  if (look.knobLabel && !laid.charPositions.empty())
    if (ImFont const *knobFont = look.frame->knobFont ? look.frame->knobFont : font)
      list.addText(P + laid.charPositions.back() + vec3(0.1f, 0, 0), vec3(0.2f, 0, 0), vec3(0, -0.2f, 0), vec3(0, 0, 1),
        *look.knobLabel, col(fgPlainCol), knobFont, 0, 0, 0, &glowingTextShader);

  if (plain) {
    // Being edited or selected wins over being hovered, so a cell gets one highlight at most.
    ColorPair const *hl = look.edited || selected ? &editedHighlightCol : look.pick.isCell(look.cell) ? &hoveredHighlightCol : nullptr;
    if (hl) {
      Color c = col(*hl);
      float x0 = P.x() - 0.2f * fs, x1 = P.x() + 0.2f * fs + layout.textWidth, y1 = P.y() - layout.textHeight;
      list.addQuad(vec3(x0, P.y(), P.z()), c, vec3(x1, P.y(), P.z()), c, vec3(x0, y1, P.z()), c, vec3(x1, y1, P.z()), c, 0,
        &unshinySolidShader);
    }
    // An index past the laid-out positions draws no cursor instead of reading beyond the vector.
    if (look.edited && look.editCursor < laid.charPositions.size()) {
      vec3 c = laid.charPositions[look.editCursor] + P;
      vec2 const uv = look.frame->white;
      Color cc = col(textCursorCol);
      list.addQuad(vec3(c.x() - 0.05f * fs, c.y(), c.z()), uv, cc, vec3(c.x() + 0.05f * fs, c.y(), c.z()), uv, cc,
        vec3(c.x() - 0.05f * fs, c.y() - fs, c.z()), uv, cc, vec3(c.x() + 0.05f * fs, c.y() - fs, c.z()), uv, cc, 0,
        &glowingTextShader);
    }
  }

  // Scales from the font's own pixel size to sheet units: a height of 0.2 with a 40 pixel font
  // gives 0.005 per pixel.
  float const unit = fs / font->FontSize;
  vec3 const right(unit, 0, 0), down(0, -unit, 0), normal(0, 0, 1);
  for (auto const &g : laid.glyphs) {
    vec3 pen = g.pos;
    list.addGlyph(pen, right, down, normal, col(g.colour), g.glyph, 0, &glowingTextShader);
  }

  if (plain && params) params(list, look.cell, layout, laid.charPositions, formulaStart);

  if (!look.error.empty()) {
    vec3 const E = laid.errorPos;
    // The message starts at the cell's left edge, one line below the caret that marks the error.
    vec3 const A(P.x(), E.y() - fs, E.z());
    vec2 wh = textSizeAt1(list, look.error, font);
    // Widths here are in font heights. The box covers the message and reaches the caret, whichever
    // is further: with a height of 0.2, a caret 2 units to the right and a message 6 wide, W is
    // max(6, 10) = 10.
    float W = std::max(wh.x(), (E.x() - P.x()) / fs);
    Color box = col(errorBoxCol);
    list.addQuad(A + vec3(-0.5f * fs, 0.1f * fs, 0), box, A + vec3((W + 0.5f) * fs, 0.1f * fs, 0), box,
      A + vec3(-0.5f * fs, -(wh.y() + 0.5f) * fs, 0), box, A + vec3((W + 0.5f) * fs, -(wh.y() + 0.5f) * fs, 0), box, 1.5f,
      &unshinySolidShader);
    Color red = col(fgErrorCol);
    list.addText(E, vec3(fs, 0, 0), vec3(0, -fs, 0), normal, "^", red, font, 0, 0, 0, &glowingTextShader);
    list.addText(A, vec3(fs, 0, 0), vec3(0, -fs, 0), normal, look.error, red, font, 0, 0, 0, &glowingTextShader);
  }
}

// Draws the value area below the text and must follow drawCell for the same layout, since the
// positions use the textHeight that drawCell may have raised. The range in the cached DrawInfo is
// updated first, because the trace and label drawers read it.
void drawCellData(SheetModel const &m, CellLook const &look, CellCanvas &canvas, SheetLayoutCell &layout)
{
  uint32_t const cell = look.cell;
  if (!m.sheet || cell >= m.sheet->nCells || !look.frame || !look.frame->trace) return;
  Sheet const &sheet = *m.sheet;
  CellFrameLook const &frame = *look.frame;
  Trace const &trace = *frame.trace;
  FrameCache &cache = canvas.cache;
  G8DrawList &list = canvas.list;
  vec3 const P = layout.pos;
  // The value area's own reach, for the next frame's layout.
  float const textExtentWidth = layout.extentWidth, textExtentHeight = layout.extentHeight;
  // Zeroed so that what the drawers add measures the value area alone; the text's extents are
  // merged back in further down.
  layout.extentWidth = layout.extentHeight = 0;
  // Without a compiled sheet behind the trace there are no values to show: the text only.
  if (look.error.empty() && trace.compiled) {
    std::vector<BoxedRef> refs = trace.compiled->getCellRefs(cell);
    DrawInfo &info = cache.drawInfo(cell);
    // Borrowed pointers, with the frame's main trace first and the further ones after it.
    std::vector<Trace const *> traces{&trace};
    for (auto const &t : frame.further) traces.push_back(t.get());
    traceAutoRange(cache.traceCache, traces, refs, frame.symbols, info);
    if (animateScale(info)) uiPollLive = true;
    switch (look.type.kind()) {
      case TK_undef:
      case TK_error:
      case TK_Api: break;
      case TK_DrawOp: {
        // The 2.5 is half the width of the 5 x 5 area that drawCellCustom reserves, so a drawing
        // of that width centred here starts at the cell's left edge.
        layout.valuePos = vec3(P.x() + 2.5f, P.y() - 2.375f - layout.textHeight, P.z());
        drawCellCustom(m, look, canvas, trace, layout, refs);
        for (auto const &t : frame.further) {
          // Further traces draw at half scale into a copy, so their extents do not reach this
          // cell's layout.
          SheetLayoutCell copy = layout;
          copy.secondary = true;
          copy.scale = layout.scale / 2;
          drawCellCustom(m, look, canvas, *t, copy, refs);
        }
        break;
      }
      case TK_VideoFrame:
        layout.valuePos = vec3(P.x() + 2.5f, P.y() - 2.375f - layout.textHeight, P.z());
        drawCellVideo(m, look, canvas, trace, layout);
        break;
      default:
        // The centre lies one yAxis below the text, so the top edge ends 0.025 under it. With a
        // yAxis of 0.5 and a text height of 0.25, the centre is 0.775 below P and the top 0.275.
        layout.valuePos = P - layout.yAxis + vec3(0, -0.025f - layout.textHeight, 0);
        drawCellTraceTex(sheet, look.values, cache, list, {cell, traces, refs, info}, layout);
        drawCellLabel(look.values, list, trace, layout, refs, info);
        drawCellCursor(list, layout);
        break;
    }
  }

  // Only the cell's ordinary drawing records its reach; an inset or an export of the same cell
  // must not overwrite it.
  if (!layout.inset && !layout.exportMode && !layout.secondary) {
    if (cache.valueReach.size() < sheet.nCells) cache.valueReach.resize(sheet.nCells);
    // The drawers' height counts from the top of the text, so the text's share is taken off: 5.25
    // with a text height of 0.25 stores 5. With no value drawn the difference would be negative,
    // hence the floor of 0.
    cache.valueReach[cell] = ValueReach{layout.extentWidth, std::max(layout.extentHeight - layout.textHeight, 0.0f)};
  }
  layout.extentWidth = std::max(layout.extentWidth, textExtentWidth);
  layout.extentHeight = std::max(layout.extentHeight, textExtentHeight);

  if (look.searched) {
    // The margin is also the line width, so the current match stands out with a line four times as
    // thick as the others.
    float u = look.searchCurrent ? 0.1f : 0.025f;
    float z = P.z() - 0.05f;
    vec3 TL(P.x() - u, P.y() + u, z), TR(P.x() + layout.extentWidth + u, P.y() + u, z);
    vec3 BL(P.x() - u, P.y() - layout.extentHeight - u, z), BR(P.x() + layout.extentWidth + u, P.y() - layout.extentHeight - u, z);
    Color fill = col(searchFillCol);
    list.addQuad(TL, fill, TR, fill, BL, fill, BR, fill, 0, &litSolidShader);
    // The path runs on to TR after closing, so the corner at TL is joined like the other three.
    list.addThickCurve({TL, TR, BR, BL, TL, TR}, vec3(0, 0, 1), col(searchLineCol), u, 0, &glowingTextShader);
  }
}

void drawCellCursor(G8DrawList &list, SheetLayoutCell &layout)
{
  // The flag lives in the layout, so several calls for one layout draw a single cursor line; a
  // copy made earlier keeps its own flag.
  if (layout.cursorDrawn || layout.exportMode) return;
  layout.cursorDrawn = true;
  vec3 at = layout.valuePos + layout.cursorOffset;
  list.addThickCurve({at - layout.yAxis, at + layout.yAxis}, vec3(0, 0, 1), col(cursorLineCol), layout.lineWidth, 0,
    &glowingTextShader);
}

void drawCellCustom(SheetModel const &m, CellLook const &look, CellCanvas &canvas, Trace const &trace, SheetLayoutCell &layout,
  std::vector<BoxedRef> const &refs)
{
  if (!refs.empty() && refs[0].type.isDrawOp()) {
    // All seeds are counted only when a rerun set exists and the view asks for them; otherwise
    // one.
    int seeds = m.rerunSet && look.values.showAllSeeds ? m.rerunSet->numSeeds : 1;
    // The current trace is recognised by address, so an equal trace stored elsewhere does not
    // count.
    bool const hovered = look.pick.isCell(look.cell), current = &trace == look.frame->current;
    // The first value is always drawn, later ones only when multiple values are shown; later
    // values that are not drawings are skipped.
    for (size_t i = 0; i < refs.size() && (i == 0 || look.values.showMultipleValues); i++) {
      if (!refs[i].type.isDrawOp()) continue;
      DrawTraceAccum acc(canvas.list, trace, layout, {m.sheet.get(), look.cell, hovered, current, look.values.pointerOrFar()});
      acc.seedCount = seeds;
      acc.acts = &canvas.acts;
      acc.cache = &canvas.cache;
      acc.echoPickMenu = canvas.echoPickMenu;
      acc.addRange(refs[i], i == 0 ? 1 : 0.5f);
      acc.finish();
      // Read after finish, and kept as a maximum so that the largest of several drawings sets the
      // area.
      layout.extentWidth = std::max(layout.extentWidth, acc.extent.x());
      layout.extentHeight = std::max(layout.extentHeight, layout.textHeight + acc.extent.y());
    }
  }
  // A drawing value always owns a 5 x 5 area.
  layout.extentWidth = std::max(layout.extentWidth, 5.0f);
  // Applied even when nothing was drawn: a text height of 0.25 gives at least 5.25.
  layout.extentHeight = std::max(layout.extentHeight, layout.textHeight + 5.0f);
}
