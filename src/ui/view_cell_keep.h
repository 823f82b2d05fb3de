#pragma once
// The sheet pane's cells drawn once and kept: each cell's commands, with the words of everything its
// drawing is made from, added again in later frames while those words stay the same.
#include <cstdint>
#include <vector>

#include "ui/view_cell.h"

struct FrameCache;
struct G8DrawList;
struct SheetData;
struct SheetLayoutCell;
struct SheetLayoutGlobal;
struct SheetModel;
struct Trace;
struct UiState;

// What every kept cell of one frame is drawn with: colour scheme, camera, fonts, time axis, the
// traces and the view's settings.
std::vector<uint64_t> cellKeepFrameWords(SheetModel const &doc, UiState const &view, Trace const *trace, SheetLayoutGlobal const &global,
  G8DrawList const &list);
// The frame's words for the cells drawn by drawCellKept until the next call.
void setCellKeepFrame(FrameCache &cache, std::vector<uint64_t> frameWords);

// A cell of the sheet pane, drawn as drawCell and then drawCellData over the trace on show (when
// there is one) draw it; or, when every word it is made from (the frame's words of setCellKeepFrame
// and its own: its text, annotations, error, layout, selection and hover, drawing settings, ...) is
// what it was when last drawn, its kept commands added again, with the cell's layout and drawing
// settings set as that drawing left them. A cell drawn afresh is laid out again first (layoutCell).
// Cells being edited, with parameters, showing drawings, video or a custom matrix view are always
// drawn afresh.
void drawCellKept(SheetModel const &m, SheetData &d, G8DrawList &list, uint32_t cell, SheetLayoutCell &layout, CellParamsDraw const &params);

// Cells drawn afresh, and added again from the keep, since the window opened.
struct CellKeepCounts {
  uint64_t drawn = 0, kept = 0;
};
CellKeepCounts cellKeepCounts(FrameCache const &cache);
