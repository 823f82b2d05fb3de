/*
 * Measures the text of cells and derives their extents and dial places from it, storing the
 * results in the frame cache. layoutFrame keeps the settings, brings the arrays to the sheet's
 * size and runs layoutCell over the cells concerned. layoutCell can also be called for a single
 * cell afterwards, and then relies on the settings that layoutFrame stored. Text is measured again
 * when its key changes, while extents and dials are worked out on each call.
 */
#include "ui/layout_frame.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string_view>

#include "compiler/compiled_sheet.h"
#include "sheet/sheet.h"
#include "ui/frame_cache.h"
#include "ui/input_editor.h"
#include "ui/layout_sheet.h"
#include "ui/layout_text.h"
#include "ui/view_dial.h"

namespace {

// The key of a text block's layout: its text, font, font size and API marker.
uint64_t textKeyOf(CellTextInput const &in)
{
  uint64_t h = std::hash<std::string_view>()(in.text);
  // Folds a value into the running hash together with shifted copies of that hash, so the result
  // depends on the order of the values as well as on the values.
  auto mix = [&](uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(uint64_t(reinterpret_cast<uintptr_t>(in.font)));
  mix(std::bit_cast<uint32_t>(in.fontSize));
  mix(in.apiDirection);
  mix(in.nameEnd);
  // 0 stands for "not laid out".
  return h | 1;
}

} // namespace

std::vector<vec3> literalMiddles(Sheet const &sheet, uint32_t c, CellTextAt const &text)
{
  auto const &pos = text.pos;
  auto const &charPositions = text.charPositions;
  auto const formulaStart = text.formulaStart;
  std::vector<vec3> literals;
  if (c >= sheet.cellParams.size() || charPositions.empty()) return literals;
  size_t const last = charPositions.size() - 1;
  // Indexes past the text fall back to its last position, so a literal's range that no longer fits
  // a shortened text cannot read out of bounds.
  auto charAt = [&](size_t i) { return charPositions[std::min(i, last)]; };
  for (uint32_t p : sheet.cellParams[c]) {
    // A parameter without a stored range still gets an entry, at the start of the formula, which
    // keeps the result index for index with cellParams.
    FormulaSubstr s = p < sheet.paramSubstr.size() ? sheet.paramSubstr[p] : FormulaSubstr{};
    // With the formula starting at byte 4 and a literal at 2 to 5, this is the midpoint of
    // positions 6 and 9.
    literals.push_back(pos + (charAt(formulaStart + s.begin) + charAt(formulaStart + s.end)) / 2);
  }
  return literals;
}

void layoutCellDials(Sheet const &sheet, uint32_t c, CellTextAt const &text, float r, bool keepRow, FrameCache &cache)
{
  if (c >= sheet.cellParams.size() || sheet.cellParams[c].empty() || text.charPositions.empty()) return;
  auto const &params = sheet.cellParams[c];
  uint32_t const P = sheet.nParams;
  if (cache.paramAnchors.size() != P) cache.paramAnchors.resize(P, vec3(0, 0, 0));
  if (cache.paramDialPositions.size() < sheet.nCells) cache.paramDialPositions.resize(sheet.nCells);
  std::vector<float> literalX;
  for (vec3 const &a : literalMiddles(sheet, c, text)) literalX.push_back(a.x());
  auto &row = cache.paramDialPositions[c];
  // A kept row stays where it was even though the literals have shifted; a changed number of
  // parameters forces a new one.
  if (!keepRow || row.size() != params.size()) row = paramDialRow(text.pos, r, literalX);
  for (size_t i = 0; i < params.size(); i++) {
    uint32_t const p = params[i];
    if (p >= P || p >= sheet.paramSubstr.size()) continue;
    FormulaSubstr const s = sheet.paramSubstr[p];
    // An empty range at 0 means there is no literal to point at, so the parameter's anchor keeps
    // its earlier value.
    if (s.begin == 0 && s.end == 0) continue;
    cache.paramAnchors[p] = row[i];
  }
}

void layoutCell(Sheet const &sheet, UiState &view, FrameCache &cache, uint32_t cell)
{
  FrameLayoutSettings const &set = cache.layoutSettings;
  if (!set.font || cell >= sheet.nCells || cell >= sheet.cellPos.size() || cell >= sheet.cellSize.size()) return;
  if (cache.cellGeom.size() < sheet.nCells) cache.cellGeom.resize(sheet.nCells);
  auto const &p = sheet.cellPos[cell];
  auto const &sz = sheet.cellSize[cell];
  vec3 const pos(p.x(), p.y(), 0);
  // A default time axis will do here, because the fields read from the layout below do not depend
  // on the cursor or the samples.
  SheetLayoutGlobal global;
  SheetLayoutCell layout = getLayoutCell(view, global, cell, pos, vec2(sz.x(), sz.y()));

  CellEditableContents ce(view, &sheet, cell);
  CellTextInput in;
  in.text = ce.text;
  in.pos = pos;
  in.fontSize = view.fontSize;
  in.font = set.font;
  in.nameBegin = ce.nameBegin;
  in.nameEnd = ce.nameEnd;
  if (auto const &cs = sheet.compiled; cs && cell < cs->apiDirByCell.size()) in.apiDirection = cs->apiDirByCell[cell];

  CellGeom &geom = cache.cellGeom[cell];
  // An unchanged text keeps its positions and size.
  uint64_t const key = textKeyOf(in);
  // There is one position per byte plus one for the end. The length test catches a text of another
  // length that happens to share the key.
  if (key != geom.textKey || geom.charPositions.size() != ce.text.size() + 1) {
    CellTextLayout text = layoutCellText(in);
    geom.charPositions = std::move(text.charPositions);
    geom.textWidth = std::max(layout.textWidth, text.width);
    geom.textHeight = std::max(layout.textHeight, text.height);
    geom.textKey = key;
  }
  // Written even when the text block is reused, since formulaStart and nameBegin are not part of
  // the key.
  geom.formulaStart = int32_t(ce.formulaStart);
  geom.nameBegin = int32_t(ce.nameBegin);
  geom.nameEnd = int32_t(ce.nameEnd);
  geom.extentWidth = std::max(layout.extentWidth, geom.textWidth);
  geom.extentHeight = layout.extentHeight;
  if (set.values && cell < cache.valueReach.size()) {
    ValueReach const &reach = cache.valueReach[cell];
    geom.extentWidth = std::max(geom.extentWidth, reach.width);
    // The value area hangs below the text: with a stored height of 1, a text height of 0.5 and a
    // reach of 1.2, the extent becomes 1.7.
    geom.extentHeight = std::max(geom.extentHeight, geom.textHeight + reach.depth);
  }
  // Comes after the text block, as the dials are placed from the character positions just stored.
  layoutCellDials(sheet, cell, {pos, geom.charPositions, ce.formulaStart}, layout.dialRadius, set.keepDialRows, cache);
}

void layoutFrame(Sheet const &sheet, UiState &view, FrameCache &cache, ImFont const *font, bool values, bool keepDialRows)
{
  cache.layoutSettings = FrameLayoutSettings{font, values, keepDialRows};
  // The settings are already stored, so a later layoutCell finds no font either and returns.
  if (!font) return;
  updateSheetData(sheet, view, cache.cellGeom, cache.paramAnchors);
  for (uint32_t cell : sheet.liveCells) {
    if (cell >= sheet.nCells || cell >= sheet.cellPage.size()) continue;
    uint32_t const page = sheet.cellPage[cell];
    bool const shown = page < view.pageVisible.size() && view.pageVisible[page];
    // Selected cells of hidden pages are included because updateVisibleCells lets them be drawn.
    if (shown || view.selection.has(cell)) layoutCell(sheet, view, cache, cell);
  }
}
