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
#include "ui/win_insets.h"

struct BoxedRef;
struct CellVals;
struct DebugTestPoint;
struct DrawInfo;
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

  // The sheet pane: the cells, the links and the rubber band.
  void drawSheetPane(G8DrawList &list);

  // The inset windows.
  void drawInsetWindows(Trace &trace);

  // One cell: its text block, its value area, the cursor line; links and include page plates.
  void drawCell(G8DrawList &list, uint32_t cell, CellVals *vals, SheetLayoutCell &layout);
  void drawCellData(G8DrawList &list, uint32_t cell, CellVals *vals, SheetLayoutCell &layout, Trace &trace);
  void drawCellCursor(G8DrawList &list, uint32_t cell, Trace &trace, SheetLayoutCell &layout, DrawInfo &info);
  void drawCellCustom(G8DrawList &list, uint32_t cell, Trace const &trace, SheetLayoutCell &layout, std::vector<BoxedRef> const &refs,
    DrawInfo &info);
  // Sparklines: the value range of a cell (recomputed when its traces or values changed), its cached
  // sample buffers, the sparkline with its ticks and labels; a parameter's value matrix on the GPU.
  void autoRange(uint32_t cell, std::vector<Trace const *> const &traces, std::vector<BoxedRef> const &values, DrawInfo &info);
  GpuBufferResources &mkTraceBuf(uint32_t cell, std::vector<Trace const *> const &traces, std::vector<BoxedRef> const &values,
    DrawInfo &info, SheetLayoutCell const &layout);
  void drawCellTraceTex(G8DrawList &list, uint32_t cell, std::vector<Trace const *> const &traces, SheetLayoutCell &layout,
    std::vector<BoxedRef> const &values, DrawInfo &info);
  // The same for debug probes of the cell's sub-expressions (the hover pop-out).
  void autoRange(uint32_t cell, std::vector<Trace const *> const &traces, std::vector<DebugTestPoint> const &probes, DrawInfo &info);
  void drawCellTraceTex(G8DrawList &list, uint32_t cell, std::vector<Trace const *> const &traces, SheetLayoutCell &layout,
    std::vector<DebugTestPoint> const &probes, DrawInfo &info);
  GpuBufferResources &mkParamBuf(uint32_t param);
  // The first value at the cursor step as text beside the sparkline; once per layout.
  void drawCellLabel(G8DrawList &list, uint32_t cell, Trace const &trace, SheetLayoutCell &layout, std::vector<BoxedRef> const &values,
    DrawInfo &info);
  // A computed probe's value at the cursor (a constant gets none); "Bad batch" (std::runtime_error)
  // for a trace whose batch width is not 1, 4 or 8.
  void drawCellLabel(G8DrawList &list, uint32_t cell, Trace const &trace, SheetLayoutCell &layout,
    std::vector<DebugTestPoint> const &probes, DrawInfo &info);
  // The hover pop-out of the hovered cell: the value over time of the sub-expression (or the name)
  // under the pointer, above the cell, with its title. The layout has `expanded` and `hovered` set.
  void drawCellDebug(G8DrawList &list, uint32_t cell, CellVals *vals, SheetLayoutCell &layout, Trace &trace);
  // The traces a cell's value area shows: `trace`, then the latest of every seed (with showAllSeeds)
  // and of every enabled fork made from the same compiled sheet.
  std::vector<std::shared_ptr<Trace>> cellTraceList(Trace &trace);
};
