#pragma once
// The sheet pane's camera, what the pointer is over, and one frame of the pane.
#include "ui/view_cell.h"

struct G8DrawList;
struct SheetData;
struct SheetModel;
struct UiState;
struct UiWindow;

// The pane's camera from the view (a pane without a viewport gets the whole display).
void setProjView(UiWindow const &win, UiState &view, G8DrawList &list);
// The item under the pointer and the point it hits on the sheet; nothing while the context menu is
// open keeps the last.
void setPickItem(SheetModel const &m, SheetData &d, G8DrawList &list);
// One frame of the sheet pane: the links, every visible cell (of a shown page, or selected) with its
// value area over the trace on show, the include pages' plates, the hovered cell's pop-out and the
// rubber band; its timings go to d.cache.paneTimes.
void drawSheetPane(SheetModel const &m, SheetData &d, G8DrawList &list, CellParamsDraw const &params);
