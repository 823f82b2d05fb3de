#pragma once
// The layout of one frame, made from the sheet and the view state before the frame's input is
// handled: each cell's text block, extent and parameter dials, so that the hit tests read where
// things are now rather than where the last frame drew them.
#include <cstdint>
#include <vector>

#include "render/g8_math.h"

struct FrameCache;
struct ImFont;
struct Sheet;
struct UiState;

// Places the dials of a cell whose text has these byte positions (relative to pos, formula from
// formulaStart): the row is made anew, or kept while `keepRow` and it has one dial per parameter;
// the dials of parameters with a literal become their anchors in cache.paramAnchors. Returns the
// middle of each parameter's literal, in the cell's parameter order.
std::vector<vec3> layoutCellDials(Sheet const &sheet, uint32_t cell, vec3 pos, float dialRadius, std::vector<vec3> const &charPositions,
  uint32_t formulaStart, bool keepRow, FrameCache &cache);

// Lays out every live cell of a shown page, and every selected cell, into cache.cellGeom and
// cache.paramAnchors: the text block in `font`, the extent from the stored size, the text and the
// value area (when `values`, as far as it reached when last drawn), and the dials (rows kept while
// `keepDialRows`). Nothing is laid out without a font.
void layoutFrame(Sheet const &sheet, UiState &view, FrameCache &cache, ImFont const *font, bool values, bool keepDialRows);
