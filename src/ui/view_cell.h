#pragma once
// One cell of the sheet view: its text block with highlight, editor cursor and error box, its value
// area by the kind of its value, and the cursor line; the traces a value area shows.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "render/g8_math.h"

struct CellEditableContents;
struct FrameCache;
struct G8DrawList;
struct InputState;
struct Sheet;
struct SheetData;
struct SheetLayoutCell;
struct SheetModel;
struct Trace;
struct UiState;

// Draws a cell's parameter widgets (dials, squiggles, their labels and links); drawCell calls it
// between the highlight and the glyphs, for cells of the sheet pane only.
using CellParamsDraw = std::function<void(G8DrawList &list, uint32_t cell, SheetLayoutCell &layout,
  std::vector<vec3> const &charPositions, CellEditableContents &contents)>;

// The text block: glyphs, API marker, knob label, highlight and editor cursor (sheet pane only),
// the parameter widgets and the error box. Grows the layout's text and extent sizes.
void drawCell(SheetModel const &m, SheetData &d, G8DrawList &list, uint32_t cell, SheetLayoutCell &layout, CellParamsDraw const &params = {});
// The value area over `trace` (the one on show, or a trace being exported; with the further traces
// of cellTraceList), by the kind of the cell's value, then the search frame. In the sheet pane, stores
// how far the value area reached (cache.valueReach) for the next frame's layout.
void drawCellData(SheetModel const &m, SheetData &d, G8DrawList &list, uint32_t cell, SheetLayoutCell &layout, Trace const &trace);
// The cursor line of a value area, at most once per layout (none in an export).
void drawCellCursor(G8DrawList &list, SheetLayoutCell &layout);
// The further traces a cell's value area shows beside `trace`: the latest of every seed (with
// showAllSeeds) and of every enabled fork, each made from the same compiled sheet.
std::vector<std::shared_ptr<Trace const>> cellTraceList(SheetModel const &m, UiState const &view, Trace const &trace);
