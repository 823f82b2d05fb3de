#pragma once
// What the drawing of a cell reads of the window, the view and the cell, gathered before it is
// drawn: drawCell and drawCellData read the view and the cell's own state through these alone, and
// the sheet pane keeps a cell's drawing while they, its layout and its drawing settings are what
// they were (view_cell_keep makes its key from them field by field).
// Index: the frame's look · a cell's look · what the drawing draws into
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formula/annotation.h"
#include "render/g8_math.h"
#include "ui/pick_item.h"
#include "ui/value_look.h"
#include "values/type_tag.h"

struct ActQueue;
struct FrameCache;
struct G8DrawList;
struct ImFont;
struct SheetData;
struct SheetLayoutGlobal;
struct SheetModel;
struct Trace;
struct UiWindow;

// ---- the frame's look

// What every cell drawn into one list over one trace is drawn with.
struct CellFrameLook {
  // The window: the colour scheme, the sheet's and the knob labels' fonts with the atlas's white
  // pixel, and the list's camera and order (line widths are made in pixels).
  bool light = false;
  ImFont const *font = nullptr, *knobFont = nullptr;
  vec2 white{0, 0};
  std::array<float, 16> proj{}, view{};
  std::array<int32_t, 4> viewport{};
  std::array<float, 4> viewportFb{};
  float drawOrder = 0;
  bool autoMaskText = false;
  // The view: the zoom and the time axis.
  float zoomScale = 0;
  SheetLayoutGlobal const *global = nullptr;
  // The document: the compiled sheet's epoch and the symbols, the trace drawn, the trace on show, and
  // the further traces a value area shows beside the drawn one (cellTraceList).
  uint64_t epoch = 0;
  uint32_t symbols = 0;
  Trace const *trace = nullptr, *current = nullptr;
  std::vector<std::shared_ptr<Trace const>> further;
};

// The further traces a cell's value area shows beside `trace`: the latest of every seed (with
// allSeeds) and of every enabled fork, each made from the same compiled sheet.
std::vector<std::shared_ptr<Trace const>> cellTraceList(SheetModel const &m, bool allSeeds, Trace const &trace);
// The look of the cells drawn into `list` over `trace` (none: the texts alone) on the time axis
// `global`, which must outlive it.
CellFrameLook cellFrameLook(SheetModel const &m, SheetData const &d, Trace const *trace, SheetLayoutGlobal const &global,
  G8DrawList const &list);

// ---- a cell's look

// What one cell's drawing reads of the view and the cell.
struct CellLook {
  CellFrameLook const *frame = nullptr;
  uint32_t cell = 0;
  // The sheet's type of the cell and the drawn trace's.
  TypeTag type, traceType;
  // The text: the name (as typed, while the cell is edited) and the formula, the formula's
  // annotations, the error with where it lies in the formula, the API marker (0: none) and the label
  // of the knob bound to the cell.
  std::string_view name, formula;
  std::span<Annotation const> annotations;
  std::string_view error;
  FormulaSubstr errorAt;
  uint32_t apiDirection = 0;
  std::optional<std::string> knobLabel;
  // The view of the cell: edited (with the cursor), selected, the item under the pointer as far as it
  // concerns the cell (the cell itself, or the dial of a parameter whose literal it colours), a match
  // of the search and the current one.
  bool edited = false, selected = false;
  uint32_t editCursor = 0;
  PickItem pick;
  bool searched = false, searchCurrent = false;
  // The view's value settings (the pointer only for the values that follow it).
  ValueLook values;
  // Video frames only: the cursor step, and whether a live run is connected.
  int32_t videoStep = 0;
  bool live = false;
};

// The look of a live cell of the sheet in the frame's look.
CellLook cellLook(CellFrameLook const &frame, SheetModel const &m, SheetData const &d, uint32_t cell);

// ---- what the drawing draws into

// The window (its buffer cache), the frame's caches, the action queue the drawings' menus push to,
// the list, and whether the drawings' menus echo their text (UiState::echoPickMenu).
struct CellCanvas {
  UiWindow &win;
  FrameCache &cache;
  ActQueue &acts;
  G8DrawList &list;
  bool echoPickMenu = false;
};
