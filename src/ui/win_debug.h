#pragma once
// The Debug window.

struct G8Window;
struct SheetData;
struct SheetModel;

// The sheet pane's timings, the sheet and its compiled form, the trace on show, the visible steps,
// the live client, the replays, the live-object counters and the window's GPU figures (when `gpu`
// is given).
void drawDebugWindowContents(SheetModel const &m, SheetData const &d, G8Window const *gpu);
