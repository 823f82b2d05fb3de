#pragma once
// One cell of the sheet view: its text block with highlight, editor cursor and error box, its value
// area by the kind of its value, and the cursor line. Both read the view and the cell through the
// cell's look (cell_look.h) and the document through the model.
#include <cstdint>
#include <functional>
#include <vector>

#include "render/g8_math.h"

struct BoxedRef;
struct CellCanvas;
struct CellLook;
struct G8DrawList;
struct SheetLayoutCell;
struct SheetModel;
struct Trace;

// Draws a cell's parameter widgets (dials, squiggles, their labels and links) for a text with these
// byte positions whose formula starts at formulaStart; drawCell calls it between the highlight and
// the glyphs, for cells of the sheet pane only.
using CellParamsDraw = std::function<void(G8DrawList &list, uint32_t cell, SheetLayoutCell &layout,
  std::vector<vec3> const &charPositions, uint32_t formulaStart)>;

// The text block: glyphs, API marker, knob label, highlight and editor cursor (sheet pane only),
// the parameter widgets and the error box. Grows the layout's text and extent sizes.
void drawCell(CellLook const &look, G8DrawList &list, SheetLayoutCell &layout, CellParamsDraw const &params = {});
// The value area over the look's trace (and the further traces beside it), by the kind of the cell's
// value, then the search frame. In the sheet pane, stores how far the value area reached
// (cache.valueReach) for the next frame's layout.
void drawCellData(SheetModel const &m, CellLook const &look, CellCanvas &canvas, SheetLayoutCell &layout);
// The cursor line of a value area, at most once per layout (none in an export).
void drawCellCursor(G8DrawList &list, SheetLayoutCell &layout);
// Drawing values over `trace` through the draw-trace accumulator (what its scenes log and upload kept
// in the canvas's cache); a drawing value owns at least a 5 x 5 area.
void drawCellCustom(SheetModel const &m, CellLook const &look, CellCanvas &canvas, Trace const &trace, SheetLayoutCell &layout,
  std::vector<BoxedRef> const &refs);
