#pragma once
// What the commands of the rows do, when they can run, and when a menu shows them checked.
#include <memory>
#include <vector>

#include "ui/act_export.h"
#include "ui/input_keys.h"

struct ActQueue;
struct DocState;
struct FrameCache;
struct InputState;
struct InsetWindow;
struct LiveRunState;
struct Trace;
struct UiState;
struct UiWindow;

// Starts the command: document commands queue their action for after the frame, cell and parameter
// commands act on what the pointer is over (their edits of the sheet queued as well), view commands
// take effect at once. `draw` draws a cell into an export's frames. `fromShortcut`: run by the
// frame's shortcut rows, before the view reads the requests, rather than by a menu after it.
void runAction(UiWindow &win, DocState &doc, UiState &view, FrameCache &cache, InputState &input, LiveRunState &live,
  std::shared_ptr<Trace> &activeTrace, std::vector<std::shared_ptr<InsetWindow>> &insets, ActQueue &acts, CellDrawFn const &draw,
  ActionId id, bool fromShortcut = false);
// True when the command can run now (menus grey out the others).
bool actionEnabled(DocState const &doc, UiState const &view, ActQueue const &acts, ActionId id);
// True when a menu shows the command's entry checked (a window shown, a switch on).
bool actionChecked(UiWindow const &win, DocState const &doc, UiState const &view, ActionId id);
