#pragma once
// The layout of one frame, made from the sheet and the view state before the frame's input is
// handled: each cell's text block, extent and parameter dials, so that the hit tests read where
// things are now rather than where the last frame drew them. Nothing else writes them.
#include <cstdint>
#include <vector>

#include "render/g8_math.h"

struct FrameCache;
struct ImFont;
struct Sheet;
struct UiState;

// A cell's text where it stands: the byte positions of its glyphs relative to pos, the formula from
// formulaStart.
struct CellTextAt {
  vec3 pos;
  std::vector<vec3> const &charPositions;
  uint32_t formulaStart = 0;
};
// The middle of each parameter's literal in the cell's text, in the cell's parameter order.
std::vector<vec3> literalMiddles(Sheet const &sheet, uint32_t cell, CellTextAt const &text);
// Places the dials of such a cell: the row is made anew, or kept while `keepRow` and it has one dial
// per parameter; the dials of parameters with a literal become their anchors in cache.paramAnchors.
void layoutCellDials(Sheet const &sheet, uint32_t cell, CellTextAt const &text, float dialRadius, bool keepRow, FrameCache &cache);

// The one writer of a cell's geometry, cache.cellGeom[cell], and of its dials: the text block in the
// frame's font, the extent from the stored size, the text and the value area (when the frame shows
// values, as far as it reached when last drawn). A text, place or size changed since the frame's
// layout (typing, a dial's literal, a recompile's API marker) is laid out again before it is drawn.
void layoutCell(Sheet const &sheet, UiState &view, FrameCache &cache, uint32_t cell);
// Lays out every live cell of a shown page, and every selected cell, before the frame's input, with
// the frame's settings kept in cache.layoutSettings: `font` (nothing is laid out without one),
// `values` and `keepDialRows`.
void layoutFrame(Sheet const &sheet, UiState &view, FrameCache &cache, ImFont const *font, bool values, bool keepDialRows);
