#pragma once
// The sheet window: the state it holds (the document and its replays, the trace on show, the view
// state, the frame's caches, the input, the live run, the action queue, the inset windows) and the
// slots the main window calls each frame (frame.cpp), which pass that state to the free functions
// doing the work. Included by frame.cpp, the program that makes the window, and what drives the
// whole window (tests, benchmarks).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/graph_colors.h"
#include "base/index_set.h"
#include <Eigen/Core>

#include "render/g8.h"
#include "ui/act_export.h"
#include "ui/act_queue.h"
#include "ui/doc_state.h"
#include "ui/frame_cache.h"
#include "ui/input_keys.h"
#include "ui/input_state.h"
#include "ui/layout_sheet.h"
#include "ui/live_state.h"
#include "ui/main_ui.h"
#include "ui/ui_state.h"
#include "ui/view_cell.h"
#include "ui/win_insets.h"

struct Sheet;
struct Trace;

struct SheetUi : MainUi, std::enable_shared_from_this<SheetUi> {
  G8DrawList drawList;
  DocState doc;
  std::shared_ptr<Trace> activeTrace;
  UiState view;
  FrameCache cache;
  InputState input;
  LiveRunState live;
  // What the frame's shortcuts, menus and views asked for: actions, parameter writes, requests.
  ActQueue acts;
  // The inset windows "R" and "L".
  std::vector<std::shared_ptr<InsetWindow>> insets;

  explicit SheetUi(UiWindow &window);
  ~SheetUi() override;

  // The window's slots.
  void setupMainUi() override;
  void initGlobalDo() override;
  void execGlobalDoPost() override;
  void drawBackground() override;
  void drawMainUi() override;
  void renderBackground(G8RenderPass &pass) override;
  bool loadDocument(std::vector<std::string> const &files) override;
  bool pleaseClose() override;
  void uiAutosave() override;
  void prepareDraw() override;

  // Runs a command of the rows on the window's state (runAction).
  void runAction(ActionId id, bool fromShortcut = false);
  // The window's cell drawing, for an export's frames.
  CellDrawFn cellDrawer();
  // The parameter widgets of the sheet pane's cells, for drawCell.
  CellParamsDraw cellParamsDrawer();
};
