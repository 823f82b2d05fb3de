// Selecting by click and rubber band, and dragging cells and include pages.
#include <algorithm>
#include <cmath>
#include <iostream>

#include <imgui.h>

#include "base/clock.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "render/named_keys.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sim/trace.h"
#include "ui/act_param.h"
#include "ui/input_edit_mode.h"
#include "ui/input_keys.h"
#include "ui/input_select.h"
#include "ui/model_data.h"

void ctlSelect(SheetModel const &m, SheetData &d)
{
  if (!m.sheet) return;
  UiState &view = d.view;
  InputState &input = d.input;
  auto &io = ImGui::GetIO();
  if (io.WantCaptureMouse) return;
  uint32_t const mods = heldChordMods();
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && mods == 0) {
    ImGui::OpenPopup("pickItem");
    return;
  }
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && (mods == 0 || mods == MOD_SHIFT)) {
    bool const shift = mods == MOD_SHIFT;
    // dragStart stays put as the fixed corner of the rubber band, while dragLast follows the
    // pointer to give each frame's movement.
    view.dragStart = view.dragLast = view.hoverPoint;
    PickItem const p = view.pickItem;
    if (p.kind == PICK_DIAL) {
      if (shift) clearParamAttachment(input.knobBindings);
      toggleParamAttachment(input.knobBindings, p.index);
      return;
    }
    if (p.kind == PICK_PAGE) {
      view.draggedPages = {p.index};
    }
    else if (p.kind == PICK_CELL && view.selection.has(p.index)) {
      if (view.selection.size() == 1) {
        // A click into the text of the edited cell only moves the text cursor.
        if (view.editItem == p) view.uiMode = MODE_EDIT;
        else setEditItem(m, d, p);
      }
      else setEditItem(m, d, PickItem::none());
      return;
    }
    else if (p.kind == PICK_CELL) {
      if (!shift) {
        view.selection.clear();
        setEditItem(m, d, PickItem::none());
      }
      view.selection.set(p.index, true);
      view.uiMode = MODE_NAVIGATE;
    }
    else if (!shift) {
      // With selection and pages both empty, a drag that starts here falls through to the rubber
      // band below.
      view.selection.clear();
      view.draggedPages.clear();
      setEditItem(m, d, PickItem::none());
    }
  }

  if (!ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    if (view.dragActive) {
      // The band's cells join the selection at release and not before: a selection filled during
      // the drag would be mistaken for cells to move.
      for (unsigned c : view.dragSelection) view.selection.set(c, true);
      view.dragSelection.clear();
      view.dragActive = false;
    }
    else if (view.movingCells || view.movingPages) {
      // The flags are cleared with the push, so one drag ends with one EndDrag.
      view.movingCells = view.movingPages = false;
      d.acts.push(EndDrag{}, ActPhase::Handler);
    }
    return;
  }
  vec3 const delta = view.hoverPoint - view.dragLast;
  view.dragLast = view.hoverPoint;
  // The first dragging frame settles the kind of drag, and its flag holds it there until release.
  // Cells are tested before pages.
  if (view.movingCells || (!view.dragActive && !view.selection.empty())) {
    view.uiMode = MODE_NAVIGATE;
    view.movingCells = true;
    d.acts.push(MoveCells{vec2(delta.x(), delta.y())}, ActPhase::Handler);
  }
  else if (view.movingPages || (!view.dragActive && !view.draggedPages.empty())) {
    view.uiMode = MODE_NAVIGATE;
    view.movingPages = true;
    // Option is read anew on each frame of the drag, so pressing it midway changes the moves that
    // follow.
    d.acts.push(MovePages{vec2(delta.x(), delta.y()), heldChordMods() == MOD_OPTION}, ActPhase::Handler);
  }
  else {
    view.dragActive = true;
    // Collected afresh each frame, so cells drop out again when the band shrinks.
    view.dragSelection.clear();
    // Ordering the corners lets the band be pulled in any direction: from x = 5 to x = 2 gives x0
    // = 2 and x1 = 5.
    float x0 = std::min(view.dragStart.x(), view.hoverPoint.x()), x1 = std::max(view.dragStart.x(), view.hoverPoint.x());
    float y0 = std::min(view.dragStart.y(), view.hoverPoint.y()), y1 = std::max(view.dragStart.y(), view.hoverPoint.y());
    Sheet const &sheet = *m.sheet;
    for (unsigned c : sheet.liveCells) {
      uint32_t page = sheet.cellPage[c];
      if (page >= view.pageVisible.size() || !view.pageVisible[page]) continue;
      float x = sheet.cellPos[c].x(), y = sheet.cellPos[c].y();
      // A cell counts by its stored position, its top-left corner, and not by the rest of its box.
      if (x0 <= x && x <= x1 && y0 <= y && y <= y1) view.dragSelection.set(c, true);
    }
  }
}
