// The sheet window's commands that change the sheet: naming, formula edits, deleting, dragging,
// new cells, cut, copy and paste, undo and redo. Each goes through the sheet's undoable operations,
// so one undo takes back what one command did.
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
#include "ui/act_queue.h"
#include "ui/doc_state.h"
#include "ui/frame_cache.h"
#include "ui/input_edit_mode.h"
#include "ui/layout_sheet.h"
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

void setCellFormula(DocState &doc, unsigned cell, std::string const &text)
{
  if (doc.sheet && doc.sheet->liveCells.has(cell)) doc.sheet->setFormulaUndoable(cell, text);
}

void commitCellName(DocState &doc, UiState &view, FrameCache &cache, std::vector<std::shared_ptr<InsetWindow>> &insets)
{
  if (!doc.sheet || view.editItem.kind != PICK_CELL) return;
  unsigned const c = view.editItem.index;
  if (!doc.sheet->liveCells.has(c)) return;
  std::string const old = doc.sheet->cellName[c];
  if (view.editName == old) return;
  if (view.editName.empty()) {
    deleteCell(doc, view, c);
    return;
  }
  std::string const base = view.editName;
  std::string const name = uniqueCellName(*doc.sheet, base);
  if (name != base) {
    W() << "Cell " << base << " exists, using " << name << " instead";
    // The cursor keeps its place in the formula.
    if (view.editCursor >= base.size()) view.editCursor += uint32_t(name.size() - base.size());
    view.editName = name;
  }
  unsigned const n = Sheet::isStorableCellName(name) ? doc.sheet->renameCellUndoable(c, name) : noIndex;
  if (n == noIndex) {
    // Said once for each name typed: the edit asks again every frame until the name changes.
    if (name != view.refusedName) Wred() << "Invalid cell name " << shellEscape(name);
    view.refusedName = name;
    return;
  }
  // The value's range and legend go with the cell to its new name.
  if (c < cache.cellDrawInfo.size()) {
    DrawInfo moved = cache.cellDrawInfo[c];
    cache.drawInfo(n) = std::move(moved);
  }
  moveMember(view.selection, c, n);
  moveMember(view.rewardCells, c, n);
  for (auto &inset : insets) moveMember(inset->cells, c, n);
  view.editItem = PickItem{PICK_CELL, n};
  doc.sheet->setNeedsParseAll();
  if (old != "new") W() << "Renamed " << old << " (#" << c << ") to " << name << " (#" << n << ")";
}

void deleteCell(DocState &doc, UiState &view, unsigned cell)
{
  if (!doc.sheet || !doc.sheet->liveCells.has(cell)) return;
  doc.sheet->killCellUndoable(cell);
  view.selection.set(cell, false);
  if (view.editItem.isCell(cell)) setEditItem(doc, view, PickItem::none());
}

void setRerunEnabled(DocState &doc, std::shared_ptr<RerunResult> const &rerun, bool on)
{
  if (doc.sheet && doc.rerunSet && rerun && rerun->flags.enabled != on) doc.sheet->mkUndo<SheetUndoSetRerunEnabled>(doc.rerunSet, rerun, on);
}

void moveSelection(DocState &doc, UiState const &view, vec2 delta)
{
  if (!doc.sheet) return;
  IndexSet<unsigned int> live;
  for (unsigned c : view.selection)
    if (doc.sheet->liveCells.has(c)) live.set(c, true);
  if (!live.empty()) doc.sheet->moveCellsUndoable(live, Eigen::Vector2f(delta.x(), delta.y()));
}

void movePages(DocState &doc, UiState const &view, vec2 delta, bool originOnly)
{
  if (!doc.sheet) return;
  std::vector<unsigned> pages;
  for (uint32_t p : view.draggedPages)
    if (p > 0 && p < doc.sheet->nPages) pages.push_back(p);
  if (!pages.empty()) doc.sheet->moveIncludePagesUndoable(pages, Eigen::Vector2f(delta.x(), delta.y()), originOnly);
}

void endDrag(DocState &doc)
{
  // On whole units, where its redo lands too; the next drag is an undo step of its own.
  if (doc.sheet) doc.sheet->snapDragToGrid();
}

void deferredNewCell(DocState &doc, UiState &view, FrameCache const &cache, ActQueue &acts)
{
  acts.push([&doc, &view, &cache] {
    if (!doc.sheet) return;
    // The page of the shown cell nearest the pointer, before the new cell is placed there.
    Sheet &sheet = *doc.sheet;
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
      float h = e < cache.cellGeom.size() ? cache.cellGeom[e].extentHeight : 1.0f;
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
    setEditItem(doc, view, PickItem{PICK_CELL, c});
    view.editCursor = 0;
  });
}

void forgetDeadCells(DocState &doc, UiState &view)
{
  if (!doc.sheet) return;
  auto prune = [&](IndexSet<unsigned int> &set) {
    std::vector<unsigned> dead;
    for (unsigned c : set)
      if (!doc.sheet->liveCells.has(c)) dead.push_back(c);
    for (unsigned c : dead) set.set(c, false);
  };
  prune(view.selection);
  prune(view.dragSelection);
  prune(view.rewardCells);
  if (view.editItem.kind == PICK_CELL && !doc.sheet->liveCells.has(view.editItem.index)) setEditItem(doc, view, PickItem::none());
}

void deferredUndo(DocState &doc, UiState &view, ActQueue &acts)
{
  acts.push([&doc, &view] {
    if (!doc.sheet) return;
    doc.sheet->undo();
    forgetDeadCells(doc, view);
  });
}

void deferredRedo(DocState &doc, UiState &view, ActQueue &acts)
{
  acts.push([&doc, &view] {
    if (!doc.sheet) return;
    doc.sheet->redo();
    forgetDeadCells(doc, view);
  });
}

void deferredClearRewards(UiState &view, ActQueue &acts)
{
  acts.push([&view] { view.rewardCells.clear(); });
}

void deferredOpen(UiState &view) { view.toolWindows[TOOL_LOAD_SHEET] = true; }

namespace {

// The selected cells into the clipboard with their places from the pointer, then out of the
// selection; cut, they are deleted too, as one undo step.
void copySelection(DocState &doc, UiState &view, bool cut)
{
  Sheet &sheet = *doc.sheet;
  doc.cellClipboard.clear();
  vec2 const hover(view.hoverPoint.x(), view.hoverPoint.y());
  std::vector<unsigned> copied;
  for (unsigned c : view.selection) {
    if (!sheet.liveCells.has(c)) continue;
    vec2 pos(sheet.cellPos[c].x(), sheet.cellPos[c].y());
    doc.cellClipboard.push_back({sheet.cellName[c], sheet.cellFormula[c], rounded(pos - hover)});
    copied.push_back(c);
  }
  if (cut) {
    // One undo brings every cut cell back.
    size_t mark = sheet.beginUndoGroup();
    for (unsigned c : copied) deleteCell(doc, view, c);
    sheet.endUndoGroup(mark);
  }
  view.selection.clear();
  if (cut) sheet.setNeedsParseAll();
}

} // namespace

void deferredCopy(DocState &doc, UiState &view, ActQueue &acts)
{
  acts.pushView([&doc, &view] {
    if (doc.sheet && view.uiMode == MODE_NAVIGATE) copySelection(doc, view, false);
  });
}

void deferredCut(DocState &doc, UiState &view, ActQueue &acts)
{
  acts.pushView([&doc, &view] {
    if (doc.sheet && view.uiMode == MODE_NAVIGATE) copySelection(doc, view, true);
  });
}

void deferredPaste(DocState &doc, UiState &view, ActQueue &acts)
{
  acts.pushView([&doc, &view] {
    if (!doc.sheet || view.uiMode != MODE_NAVIGATE) return;
    uint32_t const page = getNewCellPage(*doc.sheet, view);
    vec2 const centre = rounded(vec2(view.cursorPos.x(), view.cursorPos.y()));
    // One undo takes every pasted cell away.
    size_t mark = doc.sheet->beginUndoGroup();
    for (auto const &e : doc.cellClipboard) {
      std::string name = pasteCellName(*doc.sheet, e.name);
      if (name.empty()) {
        Wred() << "Paste: every name from " << e.name << " to " << e.name << "1001 is taken; " << e.name << " is not pasted";
        continue;
      }
      unsigned c = doc.sheet->mkCellUndoable(name);
      if (c == noIndex) {
        Wred() << "Paste: invalid cell name " << shellEscape(name);
        continue;
      }
      doc.sheet->setFormulaUndoable(c, e.formula);
      vec2 pos = centre + e.offset;
      doc.sheet->setCellPos(c, Eigen::Vector2f(pos.x(), pos.y()));
      doc.sheet->setCellPage(c, page);
    }
    doc.sheet->endUndoGroup(mark);
    doc.sheet->setNeedsParseAll();
  });
}

void copyValue(DocState const &doc, UiState &view, Trace const *trace, unsigned cell)
{
  if (!doc.sheet || !trace || !trace->compiled) return;
  std::vector<BoxedRef> refs = trace->compiled->getCellRefs(cell);
  CellVals const *vals = trace->getVal(view.visCursIndex);
  if (refs.empty() || !vals) return;
  std::string text = repr(refs[0], vals);
  view.clipboardText = text;
  Wgreen() << "Clipboard <- " << text;
}
