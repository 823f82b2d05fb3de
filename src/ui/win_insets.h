#pragma once
// The inset windows "R" and "L": a few cells drawn in a small window of their own.
#include <memory>
#include <string>
#include <vector>

#include "base/index_set.h"
#include "render/g8.h"

struct SheetData;
struct SheetModel;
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

// The open inset windows of d.insets, each its cells one below the other over the trace on show (none
// without one), scrolled by the window's scroll bar.
void drawInsetWindows(SheetModel const &m, SheetData &d);
