// The sheet view's context menu "pickItem": the general menu over empty space, the cell menu over a
// cell, and the "Delete cell" tail drawn after the sheet pane. Items come from the command rows.
#include <cstdio>

#include <imgui.h>

#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "ui/actions.h"
#include "ui/sheet_ui.h"

namespace {

// With these flags a right click over empty space opens the popup, but not while a widget is
// hovered.
constexpr ImGuiPopupFlags pickPopupFlags = ImGuiPopupFlags_MouseButtonRight | ImGuiPopupFlags_NoOpenOverItems;

// A menu item for a command row: its label, its chord, greyed out when it cannot run.
void item(SheetUi &ui, ActionId id, bool checked = false)
{
  ActionRow const &row = actionRow(id);
  std::string chord = chordText(row);
  // MenuItem reports a click only while enabled, so a greyed row cannot reach runAction. The check
  // mark is display only: the action itself changes the state behind it.
  if (ImGui::MenuItem(row.label, chord.empty() ? nullptr : chord.c_str(), checked, actionEnabled(ui, id))) runAction(ui, id);
}

// A size as the menus print it: "[5, 1]".
std::string sizeLabel(float x, float y)
{
  // The text doubles as the menu item's ImGui id, so sizes offered side by side must differ within
  // three significant digits.
  char buf[64];
  snprintf(buf, sizeof buf, "[%.3g, %.3g]", double(x), double(y));
  return buf;
}

void generalMenu(SheetUi &ui)
{
  UiState &v = ui.view;
  item(ui, ActionId::NewCell);
  item(ui, ActionId::Undo);
  item(ui, ActionId::Redo);
  ImGui::Separator();
  item(ui, ActionId::New);
  item(ui, ActionId::Open);
  item(ui, ActionId::Save);
  item(ui, ActionId::SaveAs);
  if (ui.rerunSet && ui.rerunSet->selected && !ui.rerunSet->selected->traceName.empty()) item(ui, ActionId::FetchBlobs);
  item(ui, ActionId::ExportImages);
  ImGui::Separator();
  item(ui, ActionId::Cut);
  item(ui, ActionId::Copy);
  item(ui, ActionId::Paste);
  item(ui, ActionId::Search);
  ImGui::Separator();
  item(ui, ActionId::ClearRewards);
  item(ui, ActionId::Reload);
  item(ui, ActionId::Reparse);
  item(ui, ActionId::StartLive);
  // Stepping through replays is offered only with a replay set loaded and in navigate mode;
  // elsewhere the whole group is left out rather than greyed.
  if (ui.rerunSet && v.uiMode == MODE_NAVIGATE) {
    ImGui::Separator();
    item(ui, ActionId::PrevRerun);
    item(ui, ActionId::NextRerun);
    item(ui, ActionId::ToggleShowAll);
  }
  ImGui::Separator();
  item(ui, ActionId::ToggleView, v.toolWindows[TOOL_VIEW]);
  item(ui, ActionId::ToggleForks, v.toolWindows[TOOL_FORKS]);
  item(ui, ActionId::ToggleDebug, v.toolWindows[TOOL_DEBUG]);
  item(ui, ActionId::ToggleHelp, v.toolWindows[TOOL_HELP]);
  item(ui, ActionId::ToggleApi, v.toolWindows[TOOL_API]);
  item(ui, ActionId::ToggleMetrics, ui.win.showMetricsWindow);
  item(ui, ActionId::ToggleDemo, ui.win.showDemoWindow);
  item(ui, ActionId::ToggleMultipleValues, v.showMultipleValues);
  item(ui, ActionId::ToggleTour, v.toolWindows[TOOL_TOUR]);
  item(ui, ActionId::AddKeyframe);
  item(ui, ActionId::DarkMode, ui.win.colorScheme == 1);
}

// The page submenu: a radio button per page, active where `onPage` says; choosing moves `cells`.
void pageMenu(SheetUi &ui, char const *label, std::vector<unsigned> const &cells)
{
  Sheet &s = *ui.sheet;
  if (ImGui::BeginMenu(label)) {
    for (uint32_t page = 0; page < s.nPages; page++) {
      // One cell on the page is enough to light its button, so cells on pages 0 and 2 light both.
      // Choosing a page moves all the cells given.
      bool on = false;
      for (unsigned c : cells) on = on || s.cellPage[c] == page;
      // The page index keeps the buttons' ids apart even if two pages have the same file name.
      ImGui::PushID(int(page));
      if (ImGui::RadioButton(s.pageFile[page].c_str(), on)) s.setCellPageUndoable(cells, page);
      ImGui::PopID();
    }
    ImGui::EndMenu();
  }
  item(ui, ActionId::EditPages);
}

void cellMenu(SheetUi &ui, unsigned c)
{
  Sheet &s = *ui.sheet;
  UiState &v = ui.view;
  // The picked index can outlive its cell; the per-cell arrays below must not be read for a cell
  // that is gone.
  if (!s.liveCells.has(c)) return;
  TypeTag const type = s.getCellType(c);
  std::string const t = s.compiled ? typeName(type) : "?";
  if (v.selection.size() >= 2) {
    ImGui::Text("%d Cells ", int(v.selection.size()));
    std::vector<unsigned> cells;
    for (unsigned k : v.selection)
      if (s.liveCells.has(k)) cells.push_back(k);
    pageMenu(ui, "Sheet", cells);
  }
  else {
    ImGui::Text("Cell %s \xe2\x88\x8a %s", s.cellName[c].c_str(), t.c_str());
    if (s.nPages > 1) pageMenu(ui, ("Sheet " + s.pageFile[s.cellPage[c]]).c_str(), {c});
    if (ImGui::BeginMenu("Inset")) {
      for (auto &inset : ui.insets) {
        // ImGui only prints this chord. The keys themselves are handled in ctlNavigate, so the two
        // places have to agree.
        char const *chord = inset->name == "R" ? "Ctrl+2" : inset->name == "L" ? "Ctrl+1" : nullptr;
        if (ImGui::MenuItem(inset->name.c_str(), chord, inset->cells.has(c))) {
          inset->toggleCell(c);
          ImGui::CloseCurrentPopup();
        }
      }
      ImGui::EndMenu();
    }
  }
  if (ImGui::BeginMenu("Size")) {
    for (auto [w, h] : {std::pair{5.0f, 1.0f}, {5.0f, 2.0f}, {5.0f, 5.0f}}) {
      // Exact comparison works because 1, 2 and 5 are stored exactly as floats. A cell of some
      // other size shows no check mark.
      bool on = s.cellSize[c] == Eigen::Vector2f(w, h);
      if (ImGui::MenuItem(sizeLabel(w, h).c_str(), nullptr, on)) {
        s.setCellSizeUndoable(c, Eigen::Vector2f(w, h));
        ImGui::CloseCurrentPopup();
      }
    }
    ImGui::EndMenu();
  }
  ImGui::Separator();
  item(ui, ActionId::CopyValue);
  if (type.kind() == TK_F && !s.getCellIsInput(c) && !s.getCellIsPureParam(c)) {
    // The checkbox flips only this local copy; the action is what changes the set of reward cells.
    bool on = v.rewardCells.has(c);
    if (ImGui::Checkbox(actionRow(ActionId::ToggleReward).label, &on)) {
      runAction(ui, ActionId::ToggleReward);
      ImGui::CloseCurrentPopup();
    }
  }
  if (type.kind() == TK_DrawOp && ui.activeTrace) item(ui, ActionId::ExportVideo);
}

} // namespace

// Draws the first half of the popup, choosing the menu by what the pointer picked. While the popup
// is closed, a pending closePickPopup is dropped, so that an old request cannot shut the next
// opening at once. A request met while it is open closes it without drawing items in that frame.
void SheetUi::ctlSheetViewMenus1()
{
  if (!ImGui::BeginPopupContextVoid("pickItem", pickPopupFlags)) {
    closePickPopup = false;
    return;
  }
  if (closePickPopup) {
    closePickPopup = false;
    ImGui::CloseCurrentPopup();
  }
  else if (sheet) {
    switch (view.pickItem.kind) {
      case PICK_NONE: generalMenu(*this); break;
      case PICK_CELL: cellMenu(*this, view.pickItem.index); break;
      case PICK_DIAL: drawParamMenu(view.pickItem.index); break;
      default: break;
    }
  }
  ImGui::EndPopup();
}

// BeginPopup with the same name appends to the popup begun in ctlSheetViewMenus1, so this must run
// later in the frame and under the same ImGui id stack. The cell is looked up again, since an item
// chosen in the first half may have changed the sheet.
void SheetUi::ctlSheetViewMenus2()
{
  if (!ImGui::BeginPopup("pickItem")) return;
  if (sheet && view.pickItem.kind == PICK_CELL && sheet->liveCells.has(view.pickItem.index)) {
    ImGui::Separator();
    item(*this, ActionId::DeleteCell);
  }
  ImGui::EndPopup();
}
