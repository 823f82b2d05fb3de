#pragma once
// The sheet view's camera: the wheel and drag over the sheet, the glide to a target and keyboard
// flying.
#include <memory>
#include <vector>

struct DocState;
struct G8DrawList;
struct InsetWindow;
struct LiveRunState;
struct Trace;
struct UiState;
struct UiWindow;

// This frame's camera input: flying in the free camera; else the glide, the wheel (turning the
// view, a dial's Shift+wheel edit, moving the cursor, a sensor's value, panning, zooming about the
// pointer), the held zoom and pan keys and the inset keys over a cell; then the pane's camera.
void ctlNavigate(UiWindow const &win, DocState &doc, UiState &view, LiveRunState &live, Trace const *trace,
  std::vector<std::shared_ptr<InsetWindow>> &insets, G8DrawList &list);
