// The actions that change the sheet's cells: naming, formula edits, deleting, dragging, new cells,
// cut, copy and paste, undo and redo. Each goes through the sheet's undoable operations, so one undo
// takes back what one action did.
#include "ui/act_cell.h"

#include <cmath>

#include "base/text.h"
#include "base/ui_log.h"
#include "compiler/compiled_sheet.h"
#include "runtime/cell_vals.h"
#include "runtime/value_print.h"
#include "sheet/rerun_set.h"
#include "sheet/sheet.h"
#include "sheet/sheet_undo.h"
#include "sim/trace.h"
#include "ui/frame_cache.h"
#include "ui/input_edit_mode.h"
#include "ui/layout_sheet.h"
#include "ui/model_data.h"
#include "ui/ui_state.h"
#include "ui/win_insets.h"

namespace {

constexpr unsigned noIndex = 0xFFFFFFFFu;

// Whole units, halves away from zero.
vec2 rounded(vec2 v) { return vec2(std::round(v.x()), std::round(v.y())); }

// Moves a cell's membership in a set from one index to another.
void moveMember(IndexSet<unsigned int> &set, unsigned from, unsigned to)
{
  if (!set.has(from)) return;
  set.set(from, false);
  set.set(to, true);
}

} // namespace

std::string uniqueCellName(Sheet const &sheet, std::string const &base)
{
  std::string name = base;
  for (uint64_t k = 1; sheet.getCell(name) != noIndex || Sheet::isReservedCellName(name); k++) name = base + "." + std::to_string(k);
  return name;
}

std::string pasteCellName(Sheet const &sheet, std::string const &name)
{
  if (sheet.getCell(name) == noIndex) return name;
  for (int k = 1; k <= 1001; k++) {
    std::string n = name + std::to_string(k);
    if (sheet.getCell(n) == noIndex) return n;
  }
  return {};
}

void setCellFormula(SheetModel &m, unsigned cell, std::string const &text)
{
  if (m.sheet && m.sheet->liveCells.has(cell)) m.sheet->setFormulaUndoable(cell, text);
}

void renameCell(SheetModel &m, SheetData &d, unsigned c, std::string const &typed)
{
  if (!m.sheet || !m.sheet->liveCells.has(c)) return;
  UiState &view = d.view;
  std::string const old = m.sheet->cellName[c];
  if (typed == old) return;
  if (typed.empty()) {
    deleteCell(m, view, c);
    return;
  }
  bool const edited = view.editItem.isCell(c);
  std::string const &base = typed;
  std::string const name = uniqueCellName(*m.sheet, base);
  if (name != base) {
    W() << "Cell " << base << " exists, using " << name << " instead";
    // The cursor keeps its place in the formula.
    if (edited) {
      if (view.editCursor >= base.size()) view.editCursor += uint32_t(name.size() - base.size());
      view.editName = name;
    }
  }
  unsigned const n = Sheet::isStorableCellName(name) ? m.sheet->renameCellUndoable(c, name) : noIndex;
  if (n == noIndex) {
    // Said once for each name typed: the edit asks again every frame until the name changes.
    if (name != view.refusedName) Wred() << "Invalid cell name " << shellEscape(name);
    view.refusedName = name;
    return;
  }
  // The value's range and legend go with the cell to its new name.
  FrameCache &cache = d.cache;
  if (c < cache.cellDrawInfo.size()) {
    DrawInfo moved = cache.cellDrawInfo[c];
    cache.drawInfo(n) = std::move(moved);
  }
  moveMember(view.selection, c, n);
  moveMember(view.rewardCells, c, n);
  for (auto &inset : d.insets) moveMember(inset->cells, c, n);
  if (edited) view.editItem = PickItem{PICK_CELL, n};
  m.sheet->setNeedsParseAll();
  if (old != "new") W() << "Renamed " << old << " (#" << c << ") to " << name << " (#" << n << ")";
}

void deleteCell(SheetModel &m, UiState &view, unsigned cell)
{
  if (!m.sheet || !m.sheet->liveCells.has(cell)) return;
  m.sheet->killCellUndoable(cell);
  view.selection.set(cell, false);
  if (view.editItem.isCell(cell)) applyEditItem(m, view, PickItem::none());
}

void applyEditItem(SheetModel &m, UiState &view, PickItem item)
{
  // Each stretch of editing one item is an undo step of its own.
  if (!(item == view.editItem) && m.sheet) m.sheet->finalizeCurrentUndo();
  setEditView(m.sheet.get(), view, item);
}

void setRerunEnabled(SheetModel &m, std::shared_ptr<RerunResult> const &rerun, bool on)
{
  if (m.sheet && m.rerunSet && rerun && rerun->flags.enabled != on) m.sheet->mkUndo<SheetUndoSetRerunEnabled>(m.rerunSet.shared(), rerun, on);
}

void moveSelection(SheetModel &m, UiState const &view, vec2 delta)
{
  if (!m.sheet) return;
  IndexSet<unsigned int> live;
  for (unsigned c : view.selection)
    if (m.sheet->liveCells.has(c)) live.set(c, true);
  if (!live.empty()) m.sheet->moveCellsUndoable(live, Eigen::Vector2f(delta.x(), delta.y()));
}

void movePages(SheetModel &m, UiState const &view, vec2 delta, bool originOnly)
{
  if (!m.sheet) return;
  std::vector<unsigned> pages;
  for (uint32_t p : view.draggedPages)
    if (p > 0 && p < m.sheet->nPages) pages.push_back(p);
  if (!pages.empty()) m.sheet->moveIncludePagesUndoable(pages, Eigen::Vector2f(delta.x(), delta.y()), originOnly);
}

void endDrag(SheetModel &m)
{
  // On whole units, where its redo lands too; the next drag is an undo step of its own.
  if (m.sheet) m.sheet->snapDragToGrid();
}

void makeNewCell(SheetModel &m, SheetData &d)
{
  if (!m.sheet) return;
  UiState &view = d.view;
  // The page of the shown cell nearest the pointer, before the new cell is placed there.
  Sheet &sheet = *m.sheet;
  uint32_t const page = getNewCellPage(sheet, view);
  // Made, or the cell already named "new" taken along: placed, sized and paged as one undo step.
  size_t const mark = sheet.beginUndoGroup();
  unsigned const c = sheet.mkCellUndoable("new");
  if (c == noIndex) {
    sheet.endUndoGroup(mark);
    Wred() << "Can't create new cell";
    return;
  }
  vec2 pos = rounded(vec2(view.hoverPoint.x(), view.hoverPoint.y()));
  unsigned const e = view.editItem.index;
  if (view.uiMode == MODE_EDIT && view.editItem.kind == PICK_CELL && e != c && sheet.liveCells.has(e)) {
    float h = e < d.cache.cellGeom.size() ? d.cache.cellGeom[e].extentHeight : 1.0f;
    pos = vec2(sheet.cellPos[e].x(), sheet.cellPos[e].y() - std::round(h));
  }
  Eigen::Vector2f const move = Eigen::Vector2f(pos.x(), pos.y()) - sheet.cellPos[c];
  if (move != Eigen::Vector2f::Zero()) {
    IndexSet<unsigned int> one;
    one.set(c, true);
    sheet.moveCellsUndoable(one, move);
  }
  sheet.setCellSizeUndoable(c, Eigen::Vector2f(5, 1));
  sheet.setCellPageUndoable({c}, page);
  sheet.endUndoGroup(mark);
  view.selection.clear();
  view.selection.set(c, true);
  applyEditItem(m, view, PickItem{PICK_CELL, c});
  view.editCursor = 0;
}

void forgetDeadCells(SheetModel &m, UiState &view)
{
  if (!m.sheet) return;
  auto prune = [&](IndexSet<unsigned int> &set) {
    std::vector<unsigned> dead;
    for (unsigned c : set)
      if (!m.sheet->liveCells.has(c)) dead.push_back(c);
    for (unsigned c : dead) set.set(c, false);
  };
  prune(view.selection);
  prune(view.dragSelection);
  prune(view.rewardCells);
  if (view.editItem.kind == PICK_CELL && !m.sheet->liveCells.has(view.editItem.index)) applyEditItem(m, view, PickItem::none());
}

void undoEdit(SheetModel &m, UiState &view)
{
  if (!m.sheet) return;
  m.sheet->undo();
  forgetDeadCells(m, view);
}

void redoEdit(SheetModel &m, UiState &view)
{
  if (!m.sheet) return;
  m.sheet->redo();
  forgetDeadCells(m, view);
}

void openLoadWindow(UiState &view) { view.toolWindows[TOOL_LOAD_SHEET] = true; }

void copyCells(SheetModel &m, SheetData &d, bool cut)
{
  if (!m.sheet) return;
  Sheet &sheet = *m.sheet;
  UiState &view = d.view;
  d.cellClipboard.clear();
  vec2 const hover(view.hoverPoint.x(), view.hoverPoint.y());
  std::vector<unsigned> copied;
  for (unsigned c : view.selection) {
    if (!sheet.liveCells.has(c)) continue;
    vec2 pos(sheet.cellPos[c].x(), sheet.cellPos[c].y());
    d.cellClipboard.push_back({sheet.cellName[c], sheet.cellFormula[c], rounded(pos - hover)});
    copied.push_back(c);
  }
  if (cut) {
    // One undo brings every cut cell back.
    size_t mark = sheet.beginUndoGroup();
    for (unsigned c : copied) deleteCell(m, view, c);
    sheet.endUndoGroup(mark);
  }
  view.selection.clear();
  if (cut) sheet.setNeedsParseAll();
}

void pasteCells(SheetModel &m, SheetData &d)
{
  if (!m.sheet) return;
  Sheet &sheet = *m.sheet;
  uint32_t const page = getNewCellPage(sheet, d.view);
  vec2 const centre = rounded(vec2(d.view.cursorPos.x(), d.view.cursorPos.y()));
  // One undo takes every pasted cell away.
  size_t mark = sheet.beginUndoGroup();
  for (auto const &e : d.cellClipboard) {
    std::string name = pasteCellName(sheet, e.name);
    if (name.empty()) {
      Wred() << "Paste: every name from " << e.name << " to " << e.name << "1001 is taken; " << e.name << " is not pasted";
      continue;
    }
    unsigned c = sheet.mkCellUndoable(name);
    if (c == noIndex) {
      Wred() << "Paste: invalid cell name " << shellEscape(name);
      continue;
    }
    sheet.setFormulaUndoable(c, e.formula);
    vec2 pos = centre + e.offset;
    sheet.setCellPos(c, Eigen::Vector2f(pos.x(), pos.y()));
    sheet.setCellPage(c, page);
  }
  sheet.endUndoGroup(mark);
  sheet.setNeedsParseAll();
}

void copyValue(SheetModel const &m, UiState &view, unsigned cell)
{
  Trace const *trace = m.activeTrace.get();
  if (!m.sheet || !trace || !trace->compiled) return;
  std::vector<BoxedRef> refs = trace->compiled->getCellRefs(cell);
  CellVals const *vals = trace->getVal(view.visCursIndex);
  if (refs.empty() || !vals) return;
  std::string text = repr(refs[0], vals);
  view.clipboardText = text;
  Wgreen() << "Clipboard <- " << text;
}
