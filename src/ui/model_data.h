#pragma once
// The sheet window's state in MuJoCo's manner: as its functions take (const mjModel *m, mjData *d),
// the window's take (SheetModel const &m, SheetData &d) and the few values of their own job.
// - SheetModel, what is shown: the sheet (and through it its compiled form), its replays, the trace on
//   show and what the last save saw. Its objects are held in DeepPtr, const wherever the model is:
//   a function given `SheetModel const &` cannot change the document. Views, input handlers and tool
//   windows are given it so.
// - SheetData, the window's own state: the view state (ui_state.h), the frame's caches
//   (frame_cache.h, and the window's GPU buffer cache), the input (input_state.h), the live run
//   (live_state.h), the action queue (act_queue.h), the inset windows, the copied cells, the
//   keyframes and the Save As window's pages.
// - An edit is a value (Action, act_queue.h) pushed into d.acts and applied at one place,
//   applyActions (act_commands.h), which alone is given the model mutably, at the points of the frame
//   where today's order of effects puts it: a sheet view handler's edits when the handler returns
//   (typing is seen by the frame's recalculation and views), cut, copy and paste in the view
//   dispatch, a tool window's when the tool windows are drawn, the views' parameter writes and the
//   document actions after the frame.
// - Besides the actions only the frame's own steps take the model mutably: the load, the
//   recalculation and the live run's end (frame.cpp, act_document, act_live).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/deep_ptr.h"
#include "render/g8_math.h"
#include "ui/act_queue.h"
#include "ui/frame_cache.h"
#include "ui/input_state.h"
#include "ui/live_state.h"
#include "ui/ui_state.h"

struct InsetWindow;
struct RerunSet;
struct Sheet;
struct SheetUiKeyframes;
struct SheetUiSaveAsPath;
struct Trace;
struct UiWindow;

// What the window shows: the document.
struct SheetModel {
  DeepPtr<Sheet> sheet;
  DeepPtr<RerunSet> rerunSet;
  // The trace on show: the selected replay's at the selected seed, or the live run's.
  DeepPtr<Trace> activeTrace;
  // The sheet's revision the last save or load saw: edits since then are unsaved.
  uint64_t savedRevision = 0;
  // The reason the document may not be saved over its file (a failed load), or empty.
  std::string saveRefusal;
  // A close was refused since the last save because the unsaved edits could not be written: the next
  // close quits without them.
  bool closeRefused = false;
  // The revision at which a load was refused since the last save because the unsaved edits could
  // not be written: another load at that revision goes ahead without them.
  std::optional<uint64_t> replaceRefusedAt;
  // The revision at which a save left a page file another program had changed as it was: a save at
  // that revision writes over it.
  std::optional<uint64_t> overwriteRefusedAt;
};

// One copied cell: its name, its formula and its place from the pointer, in whole units.
struct CellClipEntry {
  std::string name, formula;
  vec2 offset{0, 0};
};

// The window's own state.
struct SheetData {
  explicit SheetData(UiWindow &window) : win(window) {}
  SheetData(SheetData const &) = delete;
  SheetData &operator=(SheetData const &) = delete;

  // The window drawn into, with its GPU buffer cache, colour scheme and the UI library's windows.
  UiWindow &win;
  UiState view;
  FrameCache cache;
  InputState input;
  LiveRunState live;
  // What the frame's shortcuts, menus, handlers and views asked for.
  ActQueue acts;
  // The inset windows "R" and "L".
  std::vector<std::shared_ptr<InsetWindow>> insets;
  // Copied cells.
  std::vector<CellClipEntry> cellClipboard;
  // The keyframes of the document (made by each load), and the Save As window's pages while it is open.
  std::shared_ptr<SheetUiKeyframes> keyframes;
  std::shared_ptr<std::vector<SheetUiSaveAsPath>> saveAsPath;
};
