#pragma once
// The sheet window: its model (what is shown) and data (its own state, model_data.h), the sheet
// pane's draw list, and the slots the main window calls each frame (frame.cpp), which pass the model
// and data to the free functions doing the work. Included by frame.cpp, the program that makes the
// window, and what drives the whole window (tests, benchmarks).
#include <memory>
#include <string>
#include <vector>

#include "render/g8.h"
#include "ui/act_export.h"
#include "ui/input_keys.h"
#include "ui/main_ui.h"
#include "ui/model_data.h"
#include "ui/view_cell.h"

struct SheetUi : MainUi, std::enable_shared_from_this<SheetUi> {
  G8DrawList drawList;
  SheetModel model;
  SheetData data;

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

  // Asks for a command of the rows and applies it when it takes effect at once (runAction).
  void runAction(ActionId id, bool fromShortcut = false);
  // Applies the actions of the phase (applyActions).
  void applyActions(ActPhase phase);
  // The window's cell drawing, for an export's frames.
  CellDrawFn cellDrawer();
  // The parameter widgets of the sheet pane's cells, for drawCell.
  CellParamsDraw cellParamsDrawer();
};
