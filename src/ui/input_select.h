#pragma once
// Selecting by click and rubber band, and dragging cells and include pages.

struct SheetData;
struct SheetModel;

// The pointer's clicks and drags over the sheet: the context menu, knob bindings of a dial, the
// selection and the edited cell, the rubber band, and the drags of cells and pages (pushed for when
// the handler returns).
void ctlSelect(SheetModel const &m, SheetData &d);
