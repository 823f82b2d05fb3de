#pragma once
// The sheet view's camera: the wheel and drag over the sheet, the glide to a target and keyboard
// flying.
struct G8DrawList;
struct SheetData;
struct SheetModel;

// This frame's camera input: flying in the free camera; else the glide, the wheel (turning the
// view, a dial's Shift+wheel edit, moving the cursor, a sensor's value, panning, zooming about the
// pointer), the held zoom and pan keys and the inset keys over a cell; then the pane's camera. The
// edits of a dial and a sensor are pushed for when the handler returns.
void ctlNavigate(SheetModel const &m, SheetData &d, G8DrawList &list);
