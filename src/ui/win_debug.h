#pragma once
// The Debug window.

struct DocState;
struct FrameCache;
struct LiveRunState;
struct Trace;
struct UiState;

// The sheet pane's timings, the sheet and its compiled form, the trace on show, the visible steps,
// the live client and the replays.
void drawDebugWindowContents(DocState const &doc, UiState const &view, FrameCache const &cache, Trace const *activeTrace,
  LiveRunState const &live);
