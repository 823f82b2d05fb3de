// The sheet view's interaction mode (navigating, free camera, editing a cell, searching), the item
// being edited, and the edit loop that feeds the frame's keys to the cell editor.
#include <imgui.h>

#include "render/g8.h"
#include "render/named_keys.h"
#include "sheet/sheet.h"
#include "ui/act_cell.h"
#include "ui/act_queue.h"
#include "ui/doc_state.h"
#include "ui/input_edit_mode.h"
#include "ui/input_editor.h"
#include "ui/input_keys.h"
#include "ui/input_search.h"
#include "ui/ui_state.h"

void setEditItem(DocState &doc, UiState &view, PickItem item)
{
  // Each stretch of editing one item is an undo step of its own.
  if (!(item == view.editItem) && doc.sheet) doc.sheet->finalizeCurrentUndo();
  view.editItem = item;
  view.refusedName.clear();
  switch (item.kind) {
    case PICK_NONE:
      view.editName.clear();
      view.uiMode = MODE_NAVIGATE;
      break;
    case PICK_DIAL: view.editName.clear(); break;
    case PICK_CELL:
      view.editName = doc.sheet && item.index < doc.sheet->cellName.size() ? doc.sheet->cellName[item.index] : std::string();
      view.uiMode = MODE_EDIT;
      break;
    default: break;
  }
}

void ctlEditMode(DocState &doc, UiState &view, FrameCache &cache, std::vector<std::shared_ptr<InsetWindow>> &insets, ActQueue &acts,
  G8DrawList &list)
{
  bool const cmdF = chordPressed(ActionId::FreeCamera, view.uiMode);
  switch (view.uiMode) {
    case MODE_NAVIGATE:
      if (acts.take(ActRequest::Search)) {
        view.uiMode = MODE_SEARCH;
        view.searchIndex = -1;
        view.searchText.clear();
        updateSearch(doc, view, cache);
      }
      else if (!view.selection.empty() && acts.take(ActRequest::Escape)) {
        view.selection.clear();
      }
      else if (cmdF) {
        view.uiMode = MODE_FREE_CAMERA;
        // The fly controls return to the camera of now on H.
        list.homeEyepos = list.eyepos;
        list.homeLookat = list.lookat;
        list.homeUp = list.up;
        list.homeFov = list.fov;
      }
      break;
    case MODE_FREE_CAMERA:
      if (acts.take(ActRequest::Escape)) {
        setEditItem(doc, view, PickItem::none());
      }
      else if (cmdF) view.uiMode = MODE_NAVIGATE;
      break;
    case MODE_EDIT: {
      bool const tab = chordPressed(ActionId::LeaveCell, view.uiMode);
      bool const escape = acts.take(ActRequest::Escape);
      if (escape || tab) {
        commitCellName(doc, view, cache, insets);
        setEditItem(doc, view, PickItem::none());
      }
      break;
    }
    case MODE_SEARCH:
      if (acts.take(ActRequest::Search)) {
        view.searchIndex += 1;
        updateSearch(doc, view, cache);
      }
      else if (acts.take(ActRequest::Escape)) {
        view.uiMode = MODE_NAVIGATE;
      }
      break;
    default: break;
  }
}

void ctlEditCell(DocState &doc, UiState &view, FrameCache &cache, std::vector<std::shared_ptr<InsetWindow>> &insets)
{
  if (view.uiMode != MODE_EDIT || !doc.sheet) return;
  // The editor follows the selection.
  bool const editingCell = view.editItem.kind == PICK_CELL;
  if (!(editingCell && view.selection.has(view.editItem.index)) && !view.selection.empty()) {
    setEditItem(doc, view, PickItem{PICK_CELL, view.selection.members.front()});
  }
  else if (view.selection.empty() && !editingCell) return;
  unsigned const cell = view.editItem.index;
  if (!doc.sheet->liveCells.has(cell)) {
    setEditItem(doc, view, PickItem::none());
    return;
  }

  CellEditableContents ce(view, doc.sheet.get(), cell);
  bool const wasInName = ce.cursorInName();
  uint32_t const mods = heldChordMods();
  for (EditorKey const &k : editorKeys())
    if (mods == k.mods && pkIsKeyPressed(k.key, true)) ce.run(k.cmd);
  // Characters typed with the global shortcuts' modifier alone are theirs; none reach other widgets.
  auto &io = ImGui::GetIO();
  if (mods != MOD_CMD)
    for (ImWchar ch : io.InputQueueCharacters) ce.input(char32_t(ch));
  io.InputQueueCharacters.resize(0);

  if (ce.formulaChanged) setCellFormula(doc, cell, ce.formula);
  if (ce.nameChanged) view.editName = ce.name;
  // A typed name is committed once the cursor has left it.
  if (!wasInName || ce.nameCommitRequested) commitCellName(doc, view, cache, insets);
}
