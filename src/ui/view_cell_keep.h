#pragma once
// The sheet pane's cells drawn once and kept: each cell's commands, with the words of everything its
// drawing is given, added again in later frames while those words stay the same.
#include <cstdint>

#include "ui/view_cell.h"

struct CellFrameLook;
struct FrameCache;
struct G8DrawList;
struct SheetData;
struct SheetLayoutCell;
struct SheetModel;

// The frame's look for the cells drawn by drawCellKept until the next call (its time axis must
// outlive them), and its words, made once.
void setCellKeepFrame(FrameCache &cache, CellFrameLook look);

// A cell of the sheet pane, drawn as drawCell and then drawCellData over the frame's trace (when
// there is one) draw it; or, when every field of what that drawing is given (the frame's look, the
// cell's look, its layout and its drawing settings) is what it was when last drawn, its kept
// commands added again, with the layout and drawing settings set as that drawing left them. A cell
// drawn afresh is laid out again first (layoutCell). Cells being edited, with parameters, showing
// drawings, video or a custom matrix view, or coloured by a dial are always drawn afresh.
void drawCellKept(SheetModel const &m, SheetData &d, G8DrawList &list, uint32_t cell, SheetLayoutCell &layout, CellParamsDraw const &params);

// Cells drawn afresh, and added again from the keep, since the window opened.
struct CellKeepCounts {
  uint64_t drawn = 0, kept = 0;
};
CellKeepCounts cellKeepCounts(FrameCache const &cache);
