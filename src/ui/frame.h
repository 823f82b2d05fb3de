#pragma once
// The sheet window's frame besides its slots (sheet_ui.h): the recalculation of the sheet and its
// visible steps, the sheet view's input in frame order, the performance test's camera step.
#include <memory>

struct G8DrawList;
struct SheetData;
struct SheetModel;
struct Trace;
struct UiState;
struct UiWindow;

// Recompiles when the sheet changed, queues out-of-date re-simulations (with a live client, the
// live one, `owner` kept alive until it finished: the model and data are parts of it), picks the
// trace on show and its visible range.
void calcSheet(SheetModel &m, SheetData &d, std::weak_ptr<void> owner);
// Sets the visible steps of the trace on show to begin .. end - 1 (cut at its end), and their times.
void setVisRange(UiState &view, Trace const *activeTrace, int begin, int end);
// The sheet view's input, in frame order: the edit mode, the queued cut, copy and paste, the cell
// editor, search, navigation, selection (the time cursor follows, in ctlScrub). Each handler reads the
// document as the edits of those before it left it: what a handler pushed is applied as it returns.
void ctlSheetView(SheetModel &m, SheetData &d, G8DrawList &list);
// The performance test's step, once a frame: the view's centre orbits where it was at the first
// step; the window closes after 500 steps.
void perfTestStep(UiWindow &win, UiState &view);
