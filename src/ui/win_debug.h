#pragma once
// The Debug window.

struct SheetModel;
struct FrameCache;
struct G8Window;
struct LiveRunState;
struct Trace;
struct UiState;

// The sheet pane's timings, the sheet and its compiled form, the trace on show, the visible steps,
// the live client, the replays, the live-object counters and the window's GPU figures (when `gpu`
// is given).
void drawDebugWindowContents(SheetModel const &doc, UiState const &view, FrameCache const &cache, Trace const *activeTrace,
  LiveRunState const &live, G8Window const *gpu);
