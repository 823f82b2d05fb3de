// The sheet view's context menu "pickItem": the general menu over empty space, the cell menu over a
// cell, the parameter menu over a dial, and the "Delete cell" tail drawn after the sheet pane. The
// entries and their order come from the menu rows of actions.def.
#include <cstdio>

#include <imgui.h>
#include <imgui_internal.h>

#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "ui/act_commands.h"
#include "ui/act_keyframes.h"
#include "ui/input_menus.h"
#include "ui/model_data.h"
#include "ui/view_dial.h"
#include "ui/view_terrain.h"
#include "ui/win_insets.h"

void echoPickMenuPart(bool echo)
{
  if (echo && !ImGui::GetCurrentContext()->LogEnabled) ImGui::LogToTTY();
}

namespace {

constexpr ImGuiPopupFlags pickPopupFlags = ImGuiPopupFlags_MouseButtonRight | ImGuiPopupFlags_NoOpenOverItems;

// What a menu reads, and what its own entries change.
struct Menu {
  SheetModel const &m;
  SheetData &d;
  // The command chosen.
  ActionId chosen = ActionId::count;
};

// A menu item for a command row: its label, its chord, greyed out when it cannot run.
void item(Menu &m, ActionId id, bool checked = false)
{
  ActionRow const &row = actionRow(id);
  std::string chord = chordText(row);
  if (ImGui::MenuItem(row.label, chord.empty() ? nullptr : chord.c_str(), checked, actionEnabled(m.m, m.d, id))) m.chosen = id;
}

// A size as the menus print it: "[5, 1]".
std::string sizeLabel(float x, float y)
{
  char buf[64];
  snprintf(buf, sizeof buf, "[%.3g, %.3g]", double(x), double(y));
  return buf;
}

// The page submenu: a radio button per page, active where `onPage` says; choosing queues moving
// `cells` there.
void pageMenu(Menu &m, char const *label, std::vector<unsigned> const &cells)
{
  Sheet const &s = *m.m.sheet;
  if (ImGui::BeginMenu(label)) {
    for (uint32_t page = 0; page < s.nPages; page++) {
      bool on = false;
      for (unsigned c : cells) on = on || s.cellPage[c] == page;
      ImGui::PushID(int(page));
      if (ImGui::RadioButton(s.pageFile[page].c_str(), on)) {
        // Applied after the frame, only to the sheet the menu showed.
        m.d.acts.push(SetCellPage{&s, cells, page});
      }
      ImGui::PopID();
    }
    ImGui::EndMenu();
  }
}

// The live cells of the selection.
std::vector<unsigned> selectedCells(Menu const &m)
{
  std::vector<unsigned> cells;
  for (unsigned k : m.d.view.selection)
    if (m.m.sheet->liveCells.has(k)) cells.push_back(k);
  return cells;
}

void insetMenu(Menu &m, unsigned c)
{
  if (!ImGui::BeginMenu("Inset")) return;
  for (auto &inset : m.d.insets) {
    ActionId key = inset->name == "R" ? ActionId::InsetR : inset->name == "L" ? ActionId::InsetL : ActionId::count;
    std::string chord = key == ActionId::count ? std::string() : chordText(actionRow(key));
    if (ImGui::MenuItem(inset->name.c_str(), chord.empty() ? nullptr : chord.c_str(), inset->cells.has(c))) {
      inset->toggleCell(c);
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::EndMenu();
}

void sizeMenu(Menu &m, unsigned c)
{
  Sheet const &s = *m.m.sheet;
  if (!ImGui::BeginMenu("Size")) return;
  for (auto [w, h] : {std::pair{5.0f, 1.0f}, {5.0f, 2.0f}, {5.0f, 5.0f}}) {
    bool on = s.cellSize[c] == Eigen::Vector2f(w, h);
    if (ImGui::MenuItem(sizeLabel(w, h).c_str(), nullptr, on)) {
      m.d.acts.push(SetCellSize{&s, c, vec2(w, h)});
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::EndMenu();
}

// The knob submenu: one item per knob label, checked where the knob is bound to what the menu is
// about; choosing knob k binds it to that.
void knobMenu(Menu &m, char const *label)
{
  if (!ImGui::BeginMenu(label)) return;
  auto &bindings = m.d.input.knobBindings;
  PickItem const picked = m.d.view.pickItem;
  for (size_t k = 0; k < m.d.input.knobLabels.size() && k < bindings.size(); k++) {
    ImGui::PushID(int(k));
    if (ImGui::MenuItem(m.d.input.knobLabels[k].c_str(), nullptr, bindings[k] == picked)) bindings[k] = picked;
    ImGui::PopID();
  }
  ImGui::EndMenu();
}

void drawPart(Menu &m, MenuEntry const &e, uint32_t index)
{
  MenuPart const part = e.part;
  Sheet const &s = *m.m.sheet;
  bool const several = m.d.view.selection.size() >= 2;
  switch (part) {
    case MenuPart::None: break;
    case MenuPart::Separator: ImGui::Separator(); break;
    case MenuPart::CellTitle:
      if (several) ImGui::Text("%d Cells ", int(m.d.view.selection.size()));
      else {
        std::string const t = s.compiled ? typeName(s.getCellType(index)) : "?";
        ImGui::Text("Cell %s \xe2\x88\x8a %s", s.cellName[index].c_str(), t.c_str());
      }
      break;
    case MenuPart::PageMenu:
      if (several) pageMenu(m, "Sheet", selectedCells(m));
      else pageMenu(m, ("Sheet " + s.pageFile[s.cellPage[index]]).c_str(), {index});
      break;
    case MenuPart::InsetMenu: insetMenu(m, index); break;
    case MenuPart::SizeMenu: sizeMenu(m, index); break;
    case MenuPart::ParamTitle: drawParamMenuTitle(s, index); break;
    case MenuPart::KnobMenu: knobMenu(m, actionRow(e.id).label); break;
  }
  // An open submenu's window ended the capture of the menu's text.
  echoPickMenuPart(m.d.view.echoPickMenu);
}

void drawEntries(Menu &m, MenuId menu, uint32_t index)
{
  // A separator is left out where the entries between it and the last one are all hidden.
  bool afterSeparator = false;
  for (MenuEntry const &e : menuEntries(menu)) {
    if (!menuShown(m.m, m.d, e.shown, index)) continue;
    if (e.part == MenuPart::Separator && afterSeparator) continue;
    afterSeparator = e.part == MenuPart::Separator;
    if (e.part != MenuPart::None) drawPart(m, e, index);
    else if (e.checkBox) {
      bool on = actionChecked(m.m, m.d, e.id);
      if (ImGui::Checkbox(actionRow(e.id).label, &on)) {
        m.chosen = e.id;
        ImGui::CloseCurrentPopup();
      }
    }
    else item(m, e.id, actionChecked(m.m, m.d, e.id));
  }
}

} // namespace

bool menuShown(SheetModel const &m, SheetData const &d, MenuWhen when, uint32_t index)
{
  Sheet const *s = m.sheet.get();
  RerunSet const *rs = m.rerunSet.get();
  UiState const &view = d.view;
  InputState const &input = d.input;
  auto cellType = [&] { return s && s->liveCells.has(index) ? s->getCellType(index) : TypeTag(); };
  auto paramType = [&] { return s && index < s->nParams && s->liveParams.has(index) ? s->paramType.at(index) : TypeTag(); };
  switch (when) {
    case ALWAYS: return true;
    case NAMED_REPLAY: return rs && rs->selected && !rs->selected->traceName.empty();
    case REPLAYS_NAVIGATING: return rs && view.uiMode == MODE_NAVIGATE;
    case CELL_PAGES: return view.selection.size() >= 2 || (s && s->nPages > 1);
    case ONE_CELL: return view.selection.size() < 2;
    case REWARD_CELL:
      return cellType().kind() == TK_F && s && !s->getCellIsInput(index) && !s->getCellIsPureParam(index);
    case DRAWING_WITH_TRACE: return cellType().kind() == TK_DrawOp && m.activeTrace;
    case REAL_PARAM: return paramType().isF() || paramType().kind() == TK_mat;
    case MATRIX_PARAM: return paramType().kind() == TK_mat;
    case HAS_KEYFRAMES: return hasKeyframes(d);
    case HAS_KNOBS: return !input.knobLabels.empty();
    case INPUT_WITH_KNOBS: return !input.knobLabels.empty() && s && s->liveCells.has(index) && s->getCellIsInput(index);
  }
  return false;
}

ActionId drawMenu(SheetModel const &model, SheetData &d, MenuId menu, uint32_t index)
{
  Menu m{model, d};
  drawEntries(m, menu, index);
  return m.chosen;
}

ActionId ctlSheetViewMenus1(SheetModel const &model, SheetData &d)
{
  if (!ImGui::BeginPopupContextVoid("pickItem", pickPopupFlags)) {
    d.acts.take(ActRequest::ClosePopup);
    return ActionId::count;
  }
  if (d.view.echoPickMenu) {
    echoPickMenuPart(true);
    ImGui::LogText("pickItem\n");
  }
  Menu m{model, d};
  if (d.acts.take(ActRequest::ClosePopup)) {
    ImGui::CloseCurrentPopup();
  }
  else if (model.sheet) {
    Sheet const &s = *model.sheet;
    uint32_t const i = d.view.pickItem.index;
    switch (d.view.pickItem.kind) {
      case PICK_NONE: drawEntries(m, MenuId::General, i); break;
      case PICK_CELL:
        if (s.liveCells.has(i)) drawEntries(m, MenuId::Cell, i);
        break;
      case PICK_DIAL:
        if (i < s.nParams && s.liveParams.has(i) && s.paramCell.at(i) < s.nCells) drawEntries(m, MenuId::Param, i);
        break;
      default: break;
    }
  }
  ImGui::EndPopup();
  return m.chosen;
}

ActionId ctlSheetViewMenus2(SheetModel const &model, SheetData &d)
{
  if (!beginPickItem(d.view.echoPickMenu)) return ActionId::count;
  Menu m{model, d};
  PickItem const &p = d.view.pickItem;
  if (model.sheet && p.kind == PICK_CELL && model.sheet->liveCells.has(p.index)) drawEntries(m, MenuId::CellTail, p.index);
  ImGui::EndPopup();
  return m.chosen;
}
