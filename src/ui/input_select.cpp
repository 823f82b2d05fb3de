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
#include "ui/act_cell.h"
#include "ui/act_param.h"
#include "ui/doc_state.h"
#include "ui/input_edit_mode.h"
#include "ui/input_keys.h"
#include "ui/input_select.h"
#include "ui/input_state.h"
#include "ui/ui_state.h"

void ctlSelect(DocState &doc, UiState &view, InputState &input)
{
  if (!doc.sheet) return;
  auto &io = ImGui::GetIO();
  if (io.WantCaptureMouse) return;
  uint32_t const mods = heldChordMods();
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Right) && mods == 0) {
    ImGui::OpenPopup("pickItem");
    return;
  }
  if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && (mods == 0 || mods == MOD_SHIFT)) {
    bool const shift = mods == MOD_SHIFT;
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
        else setEditItem(doc, view, p);
      }
      else setEditItem(doc, view, PickItem::none());
      return;
    }
    else if (p.kind == PICK_CELL) {
      if (!shift) {
        view.selection.clear();
        setEditItem(doc, view, PickItem::none());
      }
      view.selection.set(p.index, true);
      view.uiMode = MODE_NAVIGATE;
    }
    else if (!shift) {
      view.selection.clear();
      view.draggedPages.clear();
      setEditItem(doc, view, PickItem::none());
    }
  }

  if (!ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    if (view.dragActive) {
      for (unsigned c : view.dragSelection) view.selection.set(c, true);
      view.dragSelection.clear();
      view.dragActive = false;
    }
    else if (view.movingCells || view.movingPages) {
      view.movingCells = view.movingPages = false;
      endDrag(doc);
    }
    return;
  }
  vec3 d = view.hoverPoint - view.dragLast;
  view.dragLast = view.hoverPoint;
  if (view.movingCells || (!view.dragActive && !view.selection.empty())) {
    view.uiMode = MODE_NAVIGATE;
    view.movingCells = true;
    moveSelection(doc, view, vec2(d.x(), d.y()));
  }
  else if (view.movingPages || (!view.dragActive && !view.draggedPages.empty())) {
    view.uiMode = MODE_NAVIGATE;
    view.movingPages = true;
    movePages(doc, view, vec2(d.x(), d.y()), heldChordMods() == MOD_OPTION);
  }
  else {
    view.dragActive = true;
    view.dragSelection.clear();
    float x0 = std::min(view.dragStart.x(), view.hoverPoint.x()), x1 = std::max(view.dragStart.x(), view.hoverPoint.x());
    float y0 = std::min(view.dragStart.y(), view.hoverPoint.y()), y1 = std::max(view.dragStart.y(), view.hoverPoint.y());
    for (unsigned c : doc.sheet->liveCells) {
      uint32_t page = doc.sheet->cellPage[c];
      if (page >= view.pageVisible.size() || !view.pageVisible[page]) continue;
      float x = doc.sheet->cellPos[c].x(), y = doc.sheet->cellPos[c].y();
      if (x0 <= x && x <= x1 && y0 <= y && y <= y1) view.dragSelection.set(c, true);
    }
  }
}
