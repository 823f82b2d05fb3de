// The links from references to the cells and parameters they name, and the name plates of include
// pages.
#include "ui/view_links.h"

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
#include "render/g8.h"
#include "runtime/boxed.h"
#include "runtime/cell_vals.h"
#include "runtime/video_frame.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/frame_cache.h"
#include "ui/layout_sheet.h"
#include "ui/model_data.h"
#include "ui/ui_state.h"
#include "ui/util_view.h"

namespace {

// The width and height of a text in the sheet font at size 1.
vec2 textSizeAt1(G8DrawList const &list, std::string_view text, ImFont const *font)
{
  auto [w, h] = list.sizeText(vec3(1, 0, 0), vec3(0, 1, 0), text, font);
  return vec2(w.x(), h.y());
}

ColorPair const platePlateCol{{0.2f, 0.33333334f, 0.4f, 1}, {0.95f, 0.96666664f, 0.975f, 1}};
ColorPair const plateNameCol{{1, 0.8f, 0.6f, 1}, {0.6f, 0.3f, 0, 1}};
ColorPair const cycleLinkCol{{1, 0.4f, 0.4f, 1}, {1, 0, 0, 1}};

// Link colours by table row: source or token end, plain or highlighted; cell and parameter links.
struct LinkColours {
  ColorPair source, sourceLit, token, tokenLit;
};
LinkColours const cellLinkCols{
  {{0.2f, 0.2f, 0.50196081f, 1}, {0.23491615f, 0.23491615f, 0.58959365f, 1}},
  {{0.4f, 0.4f, 0.69803923f, 1}, {0.24288151f, 0.24288151f, 0.48260871f, 1}},
  {{0.50196081f, 0.2f, 0.2f, 1}, {0.58959365f, 0.23491615f, 0.23491615f, 1}},
  {{0.69803923f, 0.4f, 0.4f, 1}, {0.48260871f, 0.24288151f, 0.24288151f, 1}},
};
LinkColours const paramLinkCols{
  {{0.4f, 0.4f, 0.69803923f, 1}, {0.24288151f, 0.24288151f, 0.48260871f, 1}},
  {{0.6f, 0.6f, 1, 1}, {0, 0, 0.6f, 1}},
  {{0.6f, 0.4f, 0.4f, 1}, {0.45f, 0.3f, 0.3f, 1}},
  {{1, 0.69803923f, 0.69803923f, 1}, {0.57549018f, 0, 0, 1}},
};

// The middle of two recorded positions of a cell, each index clamped to the last entry.
vec3 middleOf(std::vector<vec3> const &positions, size_t a, size_t b)
{
  // Needs a non-empty list, since size() - 1 would wrap on an empty one; both uses in
  // drawSheetLinks test for that first. With 5 positions, indices 3 and 9 give the middle of
  // entries 3 and 4.
  size_t last = positions.size() - 1;
  return (positions[std::min(a, last)] + positions[std::min(b, last)]) / 2;
}

bool finite(vec3 const &v) { return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z()); }

} // namespace

void drawSheetLinks(SheetModel const &doc, SheetData const &d, G8DrawList &list)
{
  UiState const &view = d.view;
  FrameCache const &cache = d.cache;
  if (!doc.sheet) return;
  // A cell or page beyond its table counts as hidden, so a sheet and view state of different sizes
  // cannot cause a read out of range.
  auto pageShown = [&](uint32_t c) {
    if (c >= doc.sheet->cellPage.size()) return false;
    uint32_t page = doc.sheet->cellPage[c];
    return page < view.pageVisible.size() && view.pageVisible[page];
  };
  // Falls as the elevation rises: about 0.75 at 1.4875 and 0.05 at 1.5575. Above that, links that
  // are neither edited, picked nor selected are skipped.
  float const tiltAlpha = 10 * (1.5625f - view.renderElevation);
  PickItem const &pick = view.pickItem;
  for (uint32_t c : doc.sheet->liveCells) {
    if (!pageShown(c) || c >= doc.sheet->cellAnnotations.size() || c >= cache.cellGeom.size()) continue;
    std::vector<vec3> const &cpos = cache.cellGeom[c].charPositions;
    if (cpos.empty()) continue;
    vec3 const cellAt = cellDisplayPos(*doc.sheet, c);
    bool const edited = view.editItem.isCell(c);
    for (Annotation const &a : doc.sheet->cellAnnotations[c]) {
      bool isCellRef = a.t == AstType::cellref, isParamRef = a.t == AstType::paramref;
      if (!isCellRef && !isParamRef) continue;
      // All ones stands for no target. A cell reference holds the cell's index itself, while a
      // parameter reference goes through paramCell to the cell that owns the parameter, which must
      // be live and shown too.
      uint32_t r = 0xFFFFFFFFu;
      if (isCellRef) r = a.index;
      else if (a.index < doc.sheet->paramCell.size()) r = doc.sheet->paramCell[a.index];
      if (r == 0xFFFFFFFFu || !doc.sheet->liveCells.has(r) || !pageShown(r)) continue;

      bool highlighted = pick.isCell(c) || pick.isCell(r) || view.dragSelection.has(c) || view.dragSelection.has(r);
      float alpha;
      if (edited) {
        highlighted = true;
        alpha = 0.75f;
      }
      else if (view.dragSelection.has(c) || pick.isCell(c) || pick.isCell(r) || tiltAlpha >= 0.75f) alpha = 0.75f;
      else {
        alpha = tiltAlpha;
        if (alpha <= 0.05f) continue;
      }

      // Annotation ranges count from the start of the formula, but charPositions covers the cell's
      // recorded text from its beginning. With formulaStart 4, a token at 2 to 5 uses positions 6
      // and 9. The clamp comes before the cast because a negative int would become a huge size_t.
      size_t fstart = size_t(std::max(cache.cellGeom[c].formulaStart, 0));
      // Recorded positions are relative to the cell, so its display position is added to reach
      // sheet space.
      vec3 T = middleOf(cpos, fstart + a.substr.begin, fstart + a.substr.end) + cellAt - vec3(0, 0, 0.1f);
      vec3 S;
      if (isCellRef) {
        // A cell never drawn has no recorded name: the link starts at its corner.
        S = cellDisplayPos(*doc.sheet, r);
        if (r < cache.cellGeom.size() && !cache.cellGeom[r].charPositions.empty()) {
          CellGeom const &rg = cache.cellGeom[r];
          S += middleOf(rg.charPositions, size_t(std::max(rg.nameBegin, 0)), size_t(std::max(rg.nameEnd, 0)));
        }
        S.z() -= 0.1f;
      }
      else {
        // Unlike a cell's name, a parameter has no corner to fall back on: without a recorded
        // anchor the link is dropped. The anchor is used as it stands, with no cell position
        // added.
        if (a.index >= cache.paramAnchors.size()) continue;
        S = cache.paramAnchors[a.index];
      }
      // One NaN or infinite coordinate at either end drops the link before it becomes curve
      // geometry.
      if (!finite(S) || !finite(T)) continue;
      LinkColours const &lc = isCellRef ? cellLinkCols : paramLinkCols;
      Color sc = col(highlighted ? lc.sourceLit : lc.source), tc = col(highlighted ? lc.tokenLit : lc.token);
      // Only the opacity is scaled; the fade leaves the hue as the table gives it.
      sc.w() *= alpha;
      tc.w() *= alpha;
      drawLink(list, S, Rgba{sc.x(), sc.y(), sc.z(), sc.w()}, T, Rgba{tc.x(), tc.y(), tc.z(), tc.w()}, highlighted ? 0.2f : 0.1f);
    }
  }

  auto const &cs = doc.sheet->compiled;
  if (!cs) return;
  Color red = col(cycleLinkCol);
  size_t shown = 0;
  for (auto const &cycle : cs->cycles) {
    // The limit counts cycles, not links, so a long cycle is still drawn whole.
    if (shown++ >= 5) break;
    auto const &cells = cycle.cells;
    for (size_t k = 0; k < cells.size(); k++) {
      // The modulo closes the ring: cells 3, 7, 9 give the links 3 to 7, 7 to 9 and 9 to 3. A
      // cycle of one cell links it to itself.
      uint32_t from = cells[k], to = cells[(k + 1) % cells.size()];
      if (from >= doc.sheet->cellPos.size() || to >= doc.sheet->cellPos.size()) continue;
      vec3 const off(0, -0.08f, -0.1f);
      list.addCatenary(cellDisplayPos(*doc.sheet, from) + off, red, cellDisplayPos(*doc.sheet, to) + off, red, vec3(0, 0, 1), 0.5f, 1.5f, 0.2f, 0,
        &litSolidShader);
    }
  }
}

void drawLink(G8DrawList &list, vec3 from, Rgba fromColour, vec3 to, Rgba toColour, float thickness)
{
  // Grows with the square root of the distance: ends 3.5 apart give 4. The added 0.5 keeps it at
  // about 1.41 when the ends coincide.
  float length = 2 * std::sqrt((from - to).norm() + 0.5f);
  list.addCatenary(from, col(fromColour), to, col(toColour), vec3(0, 0, 1), length, 1.5f, thickness, 0, &litSolidShader);
}

std::string includePageName(Sheet const &sheet, uint32_t page)
{
  // at() throws for a page out of range, so callers check the index first, as drawIncludePage
  // does.
  std::string const &file = sheet.pageFile.at(page);
  // A page with no parent entry gets all ones, which fails the size tests below and leads to the
  // file name fallback.
  uint32_t parent = page < sheet.pageParent.size() ? sheet.pageParent[page] : 0xFFFFFFFFu;
  if (parent < sheet.pageIncludes.size() && parent < sheet.pageFile.size()) {
    // Includes are compared after resolving them against the parent's file, because the written
    // form may differ from the stored path. The first match wins when two spellings reach the same
    // file.
    for (auto const &inc : sheet.pageIncludes[parent])
      if (SheetDoc::resolveInclude(sheet.pageFile[parent], inc) == file) return inc;
  }
  // The fallback keeps what follows the last slash: "lib/a" becomes "a", and a name without a
  // slash is returned whole.
  size_t slash = file.rfind('/');
  return slash == std::string::npos ? file : file.substr(slash + 1);
}

void drawIncludePage(SheetModel const &doc, SheetData const &d, G8DrawList &list, uint32_t page, vec3 origin)
{
  UiState const &view = d.view;
  if (!doc.sheet || page >= doc.sheet->pageFile.size()) return;
  ImFont const *font = sheetFont();
  if (!font) return;
  std::string const name = includePageName(*doc.sheet, page);
  float const fs = view.fontSize;
  // Measured at size 1, so the plate below multiplies it by the font size.
  float w = textSizeAt1(list, name, font).x();
  vec3 const &O = origin;
  Color plate = col(platePlateCol);
  // Corners run top left, top right, bottom left, bottom right. The plate reaches half a font size
  // past the measured width on both sides: a width of 5 at font size 0.2 spans x from -0.1 to 1.1.
  list.addQuad(O + vec3(-0.5f * fs, 0.1f * fs, 0), plate, O + vec3((w + 0.5f) * fs, 0.1f * fs, 0), plate,
    O + vec3(-0.5f * fs, -1.5f * fs, 0), plate, O + vec3((w + 0.5f) * fs, -1.5f * fs, 0), plate, 1.5f, &unshinySolidShader);
  list.addText(O, vec3(0.2f, 0, 0), vec3(0, -0.2f, 0), vec3(0, 0, 1), name, col(plateNameCol), font, 0, 0, 0.5f,
    &glowingTextShader);
}
