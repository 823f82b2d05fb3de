#pragma once
// The inset windows "R" and "L": a few cells drawn in a small window of their own.
#include <memory>
#include <string>
#include <vector>

#include "base/index_set.h"
#include "render/g8.h"

struct ActQueue;
struct SheetModel;
struct FrameCache;
struct InputState;
struct LiveRunState;
struct Trace;
struct UiState;
struct UiWindow;

// A small window of its own showing a set of cells.
struct InsetWindow {
  std::string name;
  IndexSet<unsigned int> cells;
  G8DrawList list;
  bool open = false;
  bool refit = false;

  InsetWindow(UiWindow &window, std::string name, IndexSet<unsigned int> cells);
  // Shows the cell here, or takes it out (the window closes with its last cell); a hidden window
  // holding the cell is shown again.
  void toggleCell(unsigned cell);
};

// The open inset windows, each its cells one below the other over `trace` (the trace on show),
// scrolled by the window's scroll bar.
void drawInsetWindows(UiWindow &win, SheetModel const &doc, UiState &view, FrameCache &cache, InputState const &input, ActQueue &acts,
  LiveRunState const &live, std::vector<std::shared_ptr<InsetWindow>> &insets, Trace const &trace);
