#pragma once
// The tool windows over the sheet view.
#include <memory>
#include <vector>

struct ActQueue;
struct DocState;
struct FrameCache;
struct InputState;
struct InsetWindow;
struct LiveRunState;
struct Trace;
struct UiState;
struct UiWindow;

// The file windows (a file chosen loads after the frame, Save As saves, a keyframe chosen is glided
// to), then the open tool windows stacked down the left edge (Pages, View, Forks, Undo Log, Help),
// the Debug and the API window.
void drawToolWindows(UiWindow const &win, DocState &doc, UiState &view, FrameCache &cache, InputState &input, LiveRunState const &live,
  std::shared_ptr<Trace> &activeTrace, std::vector<std::shared_ptr<InsetWindow>> &insets, ActQueue &acts);
