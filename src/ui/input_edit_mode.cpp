// The sheet view's interaction mode (navigating, free camera, editing a cell, searching), the item
// being edited, and the edit loop that feeds the frame's keys to the cell editor.
#include "ui/input_edit_mode.h"

#include <imgui.h>

#include "render/g8.h"
#include "render/named_keys.h"
#include "sheet/sheet.h"
#include "ui/input_editor.h"
#include "ui/input_keys.h"
#include "ui/input_search.h"
#include "ui/layout_frame.h"
#include "ui/layout_text.h"
#include "ui/model_data.h"

namespace {

// The name typed for the edited cell, to be given to it when it differs from the cell's.
void commitTypedName(SheetModel const &m, SheetData &d)
{
  PickItem const &e = d.view.editItem;
  if (!m.sheet || e.kind != PICK_CELL || !m.sheet->liveCells.has(e.index)) return;
  if (d.view.editName != m.sheet->cellName[e.index]) d.acts.push(RenameCell{e.index, d.view.editName}, ActPhase::Handler);
}

} // namespace

void setEditView(Sheet const *sheet, UiState &view, PickItem item)
{
  view.editItem = item;
  view.refusedName.clear();
  switch (item.kind) {
    case PICK_NONE:
      view.editName.clear();
      view.uiMode = MODE_NAVIGATE;
      break;
    case PICK_DIAL: view.editName.clear(); break;
    case PICK_CELL:
      view.editName = sheet && item.index < sheet->cellName.size() ? sheet->cellName[item.index] : std::string();
      view.uiMode = MODE_EDIT;
      break;
    default: break;
  }
}

void setEditItem(SheetModel const &m, SheetData &d, PickItem item)
{
  // Each stretch of editing one item is an undo step of its own.
  if (!(item == d.view.editItem) && m.sheet) d.acts.push(EndUndoStep{}, ActPhase::Handler);
  setEditView(m.sheet.get(), d.view, item);
}

void ctlEditMode(SheetModel const &m, SheetData &d, G8DrawList &list)
{
  UiState &view = d.view;
  ActQueue &acts = d.acts;
  bool const cmdF = chordPressed(ActionId::FreeCamera, view.uiMode);
  switch (view.uiMode) {
    case MODE_NAVIGATE:
      if (acts.take(ActRequest::Search)) {
        view.uiMode = MODE_SEARCH;
        view.searchIndex = -1;
        view.searchText.clear();
        updateSearch(m, d);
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
        setEditItem(m, d, PickItem::none());
      }
      else if (cmdF) view.uiMode = MODE_NAVIGATE;
      break;
    case MODE_EDIT: {
      bool const tab = chordPressed(ActionId::LeaveCell, view.uiMode);
      bool const escape = acts.take(ActRequest::Escape);
      if (escape || tab) {
        commitTypedName(m, d);
        setEditItem(m, d, PickItem::none());
      }
      break;
    }
    case MODE_SEARCH:
      if (acts.take(ActRequest::Search)) {
        view.searchIndex += 1;
        updateSearch(m, d);
      }
      else if (acts.take(ActRequest::Escape)) {
        view.uiMode = MODE_NAVIGATE;
      }
      break;
    default: break;
  }
}

void ctlEditCell(SheetModel const &m, SheetData &d)
{
  UiState &view = d.view;
  if (view.uiMode != MODE_EDIT || !m.sheet) return;
  // The editor follows the selection.
  bool const editingCell = view.editItem.kind == PICK_CELL;
  if (!(editingCell && view.selection.has(view.editItem.index)) && !view.selection.empty()) {
    setEditItem(m, d, PickItem{PICK_CELL, view.selection.members.front()});
  }
  else if (view.selection.empty() && !editingCell) return;
  unsigned const cell = view.editItem.index;
  if (!m.sheet->liveCells.has(cell)) {
    setEditItem(m, d, PickItem::none());
    return;
  }

  CellEditableContents ce(view, m.sheet.get(), cell);
  bool const wasInName = ce.cursorInName();
  uint32_t const mods = heldChordMods();
  for (EditorKey const &k : editorKeys())
    if (mods == k.mods && pkIsKeyPressed(k.key, true)) ce.run(k.cmd);
  // Characters typed with the global shortcuts' modifier alone are theirs; none reach other widgets.
  auto &io = ImGui::GetIO();
  if (mods != MOD_CMD)
    for (ImWchar ch : io.InputQueueCharacters) ce.input(char32_t(ch));
  io.InputQueueCharacters.resize(0);

  if (ce.formulaChanged) d.acts.push(SetFormula{cell, ce.formula}, ActPhase::Handler);
  if (ce.nameChanged) view.editName = ce.name;
  // A typed name is committed once the cursor has left it.
  if (!wasInName || ce.nameCommitRequested) commitTypedName(m, d);
}

void ctlEditClick(SheetModel const &m, SheetData &d)
{
  UiState &view = d.view;
  FrameCache &cache = d.cache;
  if (!m.sheet || view.editItem.kind != PICK_CELL || !cache.layoutSettings.font || !ImGui::GetCurrentContext()) return;
  Sheet const &sheet = *m.sheet;
  uint32_t const cell = view.editItem.index;
  // The cell as the sheet pane draws it: visible, on a shown page or selected.
  if (!view.visibleCells.has(cell) || cell >= sheet.nCells || cell >= sheet.cellPage.size() || cell >= sheet.cellPos.size()) return;
  uint32_t const page = sheet.cellPage[cell];
  if (!(page < view.pageVisible.size() && view.pageVisible[page]) && !view.selection.has(cell)) return;
  if (ImGui::GetIO().WantCaptureMouse || !ImGui::IsMouseClicked(ImGuiMouseButton_Left) || heldChordMods() != 0) return;
  // The text as this frame's typing and recalculation left it.
  layoutCell(sheet, view, cache, cell);
  if (cell >= cache.cellGeom.size() || cache.cellGeom[cell].charPositions.empty()) return;
  auto const &p = sheet.cellPos[cell];
  view.editCursor = nearestCharIndex(cache.cellGeom[cell].charPositions, vec3(p.x(), p.y(), 0), view.fontSize, view.hoverPoint, view.editCursor);
}
