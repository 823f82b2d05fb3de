#pragma once
// The sheet window's frame besides its slots (sheet_ui.h): the recalculation of the sheet and its
// visible steps, the sheet view's input in frame order, the performance test's camera step.
#include <memory>
#include <vector>

struct ActQueue;
struct DocState;
struct FrameCache;
struct G8DrawList;
struct InputState;
struct InsetWindow;
struct LiveRunState;
struct Trace;
struct UiState;
struct UiWindow;

// Recompiles when the sheet changed, queues out-of-date re-simulations (with a live client, the
// live one, `owner` kept alive until it finished: view, live and activeTrace are parts of it), picks
// the trace on show and its visible range.
void calcSheet(DocState &doc, UiState &view, LiveRunState &live, std::shared_ptr<Trace> &activeTrace, std::weak_ptr<void> owner);
// Sets the visible steps of the trace on show to begin .. end - 1 (cut at its end), and their times.
void setVisRange(UiState &view, Trace const *activeTrace, int begin, int end);
// The sheet view's input, in frame order: the edit mode, the queued view actions, the cell editor,
// search, navigation, selection (the time cursor follows, in ctlScrub).
void ctlSheetView(UiWindow const &win, DocState &doc, UiState &view, FrameCache &cache, InputState &input, LiveRunState &live,
  Trace const *activeTrace, std::vector<std::shared_ptr<InsetWindow>> &insets, ActQueue &acts, G8DrawList &list);
// The performance test's step, once a frame: the view's centre orbits where it was at the first
// step; the window closes after 500 steps.
void perfTestStep(UiWindow &win, UiState &view);
