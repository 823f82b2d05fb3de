/*
 * Applies document edits as records on a linear log, where the position separates the records in
 * effect from those that can be redone. A record's redo both performs the edit and saves the state
 * it replaces, so it has to run before undo has anything to put back. The sheet's edit methods for
 * formulas, parameter values and drags first offer the edit to the open record before the
 * position, and make a new record only when that one refuses. Records address cells by index, and
 * a deleted cell is revived at its old index, which keeps other records in the log valid.
 */
#include "sheet/sheet_undo.h"

#include <cmath>
#include <ostream>

#include "base/index_list_print.h"
#include "base/log.h"
#include "geom/mat_list_print.h"
#include "geom/mat_print.h"
#include "sheet/rerun_set.h"

namespace {

constexpr unsigned noIndex = 0xFFFFFFFFu;

// The rows of the per-cell lists that deleting or renaming a cell does not carry over.
#define PK_SKIP_CELL_FIELD(type, field, initial)

// The nearest whole units, halves away from zero.
Eigen::Vector2f wholeUnits(Eigen::Vector2f p) { return Eigen::Vector2f(std::round(p.x()), std::round(p.y())); }

// Equal shapes and every element equal as a float; NaN is never equal.
bool sameValue(Eigen::MatrixXf const &a, Eigen::MatrixXf const &b)
{
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (Eigen::Index i = 0; i < a.size(); i++) {
    // Written as a negated equality so that NaN on either side counts as a difference.
    if (!(a.data()[i] == b.data()[i])) return false;
  }
  return true;
}

} // namespace

SheetUndo::~SheetUndo() = default;

// The default for folding is to refuse, so a record kind takes only the edits whose method it
// overrides. Returning true means that the edit has been applied to the sheet and merged into the
// record; the caller then only advances the revision.
bool SheetUndo::domoreSetParamValue(Sheet &, std::vector<uint32_t> const &, std::vector<Eigen::MatrixXf> const &)
{
  return false;
}

bool SheetUndo::domoreMoveCells(Sheet &, IndexSet<unsigned int> const &, Eigen::Vector2f)
{
  return false;
}

bool SheetUndo::domoreMoveIncludePages(Sheet &, std::vector<uint32_t> const &, Eigen::Vector2f, bool)
{
  return false;
}

bool SheetUndo::domoreSetFormula(Sheet &, uint32_t, std::string const &)
{
  return false;
}

// Called on whatever record is open when a drag ends, so kinds that are not drags do nothing here.
void SheetUndo::endOnGrid(Sheet &) {}

// ---- making a cell

SheetUndoMkCell::SheetUndoMkCell(std::string name_) : name(std::move(name_)) {}

void SheetUndoMkCell::redo(Sheet &sheet)
{
  // A cell that took the name in the meantime is not this record's to delete.
  made = false;
  if (sheet.getCell(name) != noIndex) return;
  // Only the first run makes a new cell. Later runs revive the same index, because records further
  // on in the log refer to the cell by it.
  if (cell == noIndex) cell = sheet.mkCell(name);
  else if (!sheet.reviveCell(cell, name)) return;
  made = cell != noIndex;
}

void SheetUndoMkCell::undo(Sheet &sheet)
{
  // The index stays in the record after the kill, ready for the next redo.
  if (made) sheet.killCell(cell);
  made = false;
}

void SheetUndoMkCell::print(std::ostream &os, Sheet const &)
{
  os << name << " make";
}

// ---- deleting a cell

SheetUndoKillCell::SheetUndoKillCell(uint32_t cell_) : cell(cell_) {}

void SheetUndoKillCell::redo(Sheet &sheet)
{
  // Keep what was saved when the cell is gone already; its entries hold nothing to bring back.
  if (!sheet.liveCells.has(cell)) return;
  name = sheet.cellName[cell];
// Expands to one assignment for each row of the document's field list that names a saved member.
// The same rows drive the restore in undo and the copy made by a rename, so the three stay in
// step.
#define PK_SAVE_CELL_FIELD(type, field, initial, setter, saved) saved = sheet.field[cell];
  PK_DOC_CELL_FIELDS(PK_SKIP_CELL_FIELD, PK_SAVE_CELL_FIELD)
#undef PK_SAVE_CELL_FIELD
  readers = sheet.cellRefs[cell];
  // Comes after all the saving, since a dead cell's entries are no longer worth reading.
  sheet.killCell(cell);
  deleted = true;
}

void SheetUndoKillCell::undo(Sheet &sheet)
{
  // When the cell cannot be revived, nothing is restored and `deleted` stays set.
  if (!deleted || !sheet.reviveCell(cell, name)) return;
  deleted = false;
#define PK_RESTORE_CELL_FIELD(type, field, initial, setter, saved) sheet.setter(cell, saved);
  PK_DOC_CELL_FIELDS(PK_SKIP_CELL_FIELD, PK_RESTORE_CELL_FIELD)
#undef PK_RESTORE_CELL_FIELD
  // Readers bind to the cell again on their next parse; the cell itself needs one even when empty.
  sheet.needsParse.set(cell, true);
  for (unsigned r : readers) {
    // A reader may have been deleted since, so only the live ones are marked.
    if (sheet.liveCells.has(r)) sheet.needsParse.set(r, true);
  }
}

void SheetUndoKillCell::print(std::ostream &os, Sheet const &)
{
  os << name << " delete";
}

// ---- renaming a cell

namespace {

// Gives `to` what `from` holds: formula, place, size, page and look.
void copyCellEntries(Sheet &sheet, unsigned from, unsigned to)
{
#define PK_COPY_CELL_FIELD(type, field, initial, setter, saved) sheet.setter(to, sheet.field[from]);
  PK_DOC_CELL_FIELDS(PK_SKIP_CELL_FIELD, PK_COPY_CELL_FIELD)
#undef PK_COPY_CELL_FIELD
}

} // namespace

SheetUndoRenameCell::SheetUndoRenameCell(uint32_t cell, std::string name) : from(cell), newName(std::move(name)) {}

// A rename makes a second cell under the new name, copies the entries over and kills the first, so
// the cell's index changes along with its name. Both indexes are kept, and each later undo or redo
// revives one and kills the other.
void SheetUndoRenameCell::redo(Sheet &sheet)
{
  if (done || !sheet.liveCells.has(from) || sheet.getCell(newName) != noIndex) return;
  unsigned t = to;
  if (t == noIndex) t = sheet.mkCell(newName);
  else if (!sheet.reviveCell(t, newName)) t = noIndex;
  if (t == noIndex) return;
  to = t;
  oldName = sheet.cellName[from];
  // Both cells have to be live here: the copy reads the old one, which the next step kills.
  copyCellEntries(sheet, from, to);
  sheet.killCell(from);
  done = true;
  // Formulas naming either name bind anew.
  sheet.setNeedsParseAll();
}

void SheetUndoRenameCell::undo(Sheet &sheet)
{
  if (!done || !sheet.liveCells.has(to) || !sheet.reviveCell(from, oldName)) return;
  // Copies back what the new cell holds now, not a saved state, so a change made to it without a
  // record survives the undo.
  copyCellEntries(sheet, to, from);
  sheet.killCell(to);
  done = false;
  sheet.setNeedsParseAll();
}

void SheetUndoRenameCell::print(std::ostream &os, Sheet const &)
{
  os << oldName << " rename " << newName;
}

// ---- groups

void SheetUndoGroup::undo(Sheet &sheet)
{
  // Last part first, because each part saved the state left by the parts before it. With one part
  // setting "a" to "b" and a later one "b" to "c", going backwards gives "b" and then "a"; going
  // forwards would end on "b".
  for (size_t i = parts.size(); i-- > 0;) parts[i]->undo(sheet);
}

void SheetUndoGroup::redo(Sheet &sheet)
{
  for (auto &p : parts) p->redo(sheet);
}

void SheetUndoGroup::print(std::ostream &os, Sheet const &sheet)
{
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) os << "; ";
    parts[i]->print(os, sheet);
  }
}

// ---- formula edits

SheetUndoSetFormula::SheetUndoSetFormula(uint32_t cell_, std::string text) : cell(cell_), newFormula(std::move(text))
{
}

void SheetUndoSetFormula::redo(Sheet &sheet)
{
  // A deleted cell has no formula to set; its index may come back through its own records.
  if (!sheet.liveCells.has(cell)) return;
  // Read on every redo and not at construction, so undo returns to the text that stood just before
  // this application.
  oldFormula = sheet.cellFormula[cell];
  sheet.setFormula(cell, newFormula);
}

void SheetUndoSetFormula::undo(Sheet &sheet)
{
  if (!sheet.liveCells.has(cell)) return;
  sheet.setFormula(cell, oldFormula);
}

// Leaves oldFormula alone, so one undo takes back the whole run of typing: "1", "12" and "123"
// entered over "0" make one record from "0" to "123".
bool SheetUndoSetFormula::domoreSetFormula(Sheet &sheet, uint32_t c, std::string const &text)
{
  if (c != cell) return false;
  newFormula = text;
  sheet.setFormula(cell, text);
  return true;
}

void SheetUndoSetFormula::print(std::ostream &os, Sheet const &sheet)
{
  os << sheet.cellName[cell] << "\n  was " << oldFormula << "\n  now " << newFormula;
}

// ---- parameter values

SheetUndoSetParamValue::SheetUndoSetParamValue(std::vector<uint32_t> pis_, std::vector<Eigen::MatrixXf> values)
    : pis(std::move(pis_)), newValues(std::move(values))
{
}

void SheetUndoSetParamValue::redo(Sheet &sheet)
{
  oldValues.resize(pis.size());
  // Saving and setting alternate, entry by entry. If parameter 3 holds 0 and is listed twice with
  // the values 1 and 2, oldValues becomes 0 and 1, and undo then sets 1 followed by 0.
  for (size_t i = 0; i < pis.size(); i++) {
    oldValues[i] = sheet.params.valueByParam(pis[i]);
    sheet.setParamValue(pis[i], newValues[i]);
  }
}

void SheetUndoSetParamValue::undo(Sheet &sheet)
{
  // Backwards, so that a parameter listed twice gets the value from before its first entry.
  for (size_t i = pis.size(); i-- > 0;) {
    sheet.setParamValue(pis[i], oldValues[i]);
  }
}

bool SheetUndoSetParamValue::domoreSetParamValue(Sheet &sheet, std::vector<uint32_t> const &p,
                                                 std::vector<Eigen::MatrixXf> const &v)
{
  // The order counts too: an edit of parameters 1, 2 does not fold into a record of 2, 1.
  if (p != pis) return false;
  // `v` must be as long as `pis`, since the loop below indexes it by the same positions. The old
  // values stay those from before the first edit.
  newValues = v;
  for (size_t i = 0; i < pis.size(); i++) {
    sheet.setParamValue(pis[i], newValues[i]);
  }
  return true;
}

void SheetUndoSetParamValue::print(std::ostream &os, Sheet const &sheet)
{
  for (size_t i = 0; i < pis.size(); i++) {
    if (i) os << " ";
    os << sheet.getParamDesc(pis[i]);
  }
  os << "\n  was " << oldValues << "\n  now " << newValues;
}

// ---- cell drags

SheetUndoMoveCells::SheetUndoMoveCells(IndexSet<unsigned int> cells_, Eigen::Vector2f delta_)
    : cells(std::move(cells_)), delta(delta_)
{
}

// Works from the saved positions plus the whole delta, not from where the cells stand now, so
// rounding cannot pile up. Three moves of 0.4 from 0 give 1.2, which lands on 1; rounding after
// each move would leave the cell at 0. Needs oldPos as redo filled it, one entry per cell.
void SheetUndoMoveCells::place(Sheet &sheet)
{
  for (size_t i = 0; i < cells.members.size(); i++) {
    Eigen::Vector2f p = oldPos[i] + delta;
    sheet.setCellPos(cells.members[i], onGrid ? wholeUnits(p) : p);
  }
}

void SheetUndoMoveCells::redo(Sheet &sheet)
{
  oldPos.clear();
  for (unsigned c : cells.members) oldPos.push_back(sheet.cellPos[c]);
  place(sheet);
}

void SheetUndoMoveCells::undo(Sheet &sheet)
{
  for (size_t i = 0; i < cells.members.size(); i++) sheet.setCellPos(cells.members[i], oldPos[i]);
}

bool SheetUndoMoveCells::domoreMoveCells(Sheet &sheet, IndexSet<unsigned int> const &c, Eigen::Vector2f d)
{
  if (c.members != cells.members) return false;
  delta += d;
  place(sheet);
  return true;
}

void SheetUndoMoveCells::endOnGrid(Sheet &sheet)
{
  // Stays set in the record, so a redo after an undo lands on the same whole units. Undo itself
  // gives back the saved positions unrounded.
  onGrid = true;
  place(sheet);
}

void SheetUndoMoveCells::print(std::ostream &os, Sheet const &)
{
  os << cells.members.size() << " cells drag " << delta;
}

// ---- include page drags

SheetUndoMoveIncludePages::SheetUndoMoveIncludePages(std::vector<uint32_t> pages_, Eigen::Vector2f delta_,
                                                     bool originOnly_)
    : pages(std::move(pages_)), delta(delta_), originOnly(originOnly_)
{
}

void SheetUndoMoveIncludePages::place(Sheet &sheet)
{
  for (size_t i = 0; i < pages.size(); i++) {
    Eigen::Vector2f o = oldOrigin[i] + delta;
    sheet.setIncludePagePos(pages[i], onGrid ? wholeUnits(o) : o, originOnly);
  }
  // Cells are rounded only at the end of a drag that was not limited to the origins.
  if (!onGrid || originOnly) return;
  // Cells that stood between whole units before the drag end on them too.
  IndexSet<unsigned int> moved;
  // The pages are gathered into a set first, so that a page reached from several dragged ones has
  // its cells handled once.
  for (unsigned p : pages)
    for (unsigned q : sheet.pageAndIncluded(p)) moved.set(q, true);
  for (unsigned c : sheet.liveCells.members)
    if (moved.has(sheet.cellPage[c])) sheet.setCellPos(c, wholeUnits(sheet.cellPos[c]));
}

void SheetUndoMoveIncludePages::redo(Sheet &sheet)
{
  oldOrigin.clear();
  for (unsigned p : pages) oldOrigin.push_back(sheet.pageOrigin[p]);
  place(sheet);
}

void SheetUndoMoveIncludePages::undo(Sheet &sheet)
{
  for (size_t i = 0; i < pages.size(); i++) sheet.setIncludePagePos(pages[i], oldOrigin[i], originOnly);
}

bool SheetUndoMoveIncludePages::domoreMoveIncludePages(Sheet &sheet, std::vector<uint32_t> const &p,
                                                       Eigen::Vector2f d, bool f)
{
  // One originOnly flag covers the whole record, so a drag with the other setting cannot join it.
  if (p != pages || f != originOnly) return false;
  delta += d;
  place(sheet);
  return true;
}

void SheetUndoMoveIncludePages::endOnGrid(Sheet &sheet)
{
  onGrid = true;
  place(sheet);
}

void SheetUndoMoveIncludePages::print(std::ostream &os, Sheet const &)
{
  os << pages.size() << " pages drag " << delta;
}

// ---- cell sizes and pages

SheetUndoSetCellSize::SheetUndoSetCellSize(uint32_t cell_, Eigen::Vector2f size) : cell(cell_), newSize(size) {}

void SheetUndoSetCellSize::redo(Sheet &sheet)
{
  if (!sheet.liveCells.has(cell)) return;
  oldSize = sheet.cellSize[cell];
  sheet.setCellSize(cell, newSize);
}

void SheetUndoSetCellSize::undo(Sheet &sheet)
{
  if (sheet.liveCells.has(cell)) sheet.setCellSize(cell, oldSize);
}

void SheetUndoSetCellSize::print(std::ostream &os, Sheet const &sheet)
{
  os << sheet.cellName[cell] << " size " << newSize.x() << " " << newSize.y();
}

SheetUndoSetCellPage::SheetUndoSetCellPage(std::vector<uint32_t> cells_, uint32_t page_)
    : cells(std::move(cells_)), page(page_)
{
}

void SheetUndoSetCellPage::redo(Sheet &sheet)
{
  // noIndex marks the entries skipped below because their cell was not live; undo leaves those
  // alone.
  oldPages.assign(cells.size(), noIndex);
  for (size_t i = 0; i < cells.size(); i++) {
    if (!sheet.liveCells.has(cells[i])) continue;
    oldPages[i] = sheet.cellPage[cells[i]];
    sheet.setCellPage(cells[i], page);
  }
}

void SheetUndoSetCellPage::undo(Sheet &sheet)
{
  // Backwards, for a cell listed twice: one moved from page 2 to 7 saves 2 and then 7, so undo has
  // to set 7 first and 2 last.
  for (size_t i = cells.size(); i-- > 0;)
    if (oldPages[i] != noIndex && sheet.liveCells.has(cells[i])) sheet.setCellPage(cells[i], oldPages[i]);
}

void SheetUndoSetCellPage::print(std::ostream &os, Sheet const &sheet)
{
  // A page without a file name, or an index beyond the page count, is printed as a number.
  bool named = page < sheet.nPages && !sheet.pageFile[page].empty();
  os << cells.size() << " cells to page " << (named ? sheet.pageFile[page] : std::to_string(page));
}

// ---- parameter ranges

SheetUndoSetParamRange::SheetUndoSetParamRange(uint32_t param_, float range) : param(param_), newRange(range) {}

void SheetUndoSetParamRange::redo(Sheet &sheet)
{
  // The bound is tested before the index is used, and undo repeats the test, as the parameter may
  // have gone in the meantime.
  if (param >= sheet.nParams || !sheet.liveParams.has(param)) return;
  oldRange = sheet.paramRange[param];
  sheet.setParamRange(param, newRange);
}

void SheetUndoSetParamRange::undo(Sheet &sheet)
{
  if (param < sheet.nParams && sheet.liveParams.has(param)) sheet.setParamRange(param, oldRange);
}

void SheetUndoSetParamRange::print(std::ostream &os, Sheet const &sheet)
{
  os << (param < sheet.nParams ? sheet.getParamDesc(param) : std::to_string(param)) << " range " << oldRange << " -> "
     << newRange;
}

// ---- replay switches

SheetUndoSetRerunEnabled::SheetUndoSetRerunEnabled(std::shared_ptr<RerunSet> const &set_,
                                                   std::shared_ptr<RerunResult> const &rerun_, bool enabled_)
    : set(set_), rerun(rerun_), traceName(rerun_ ? rerun_->traceName : std::string()), enabled(enabled_)
{
}

namespace {

// The record holds only weak references, so the log does not keep a replay result or its set
// alive; once either is gone the step does nothing. A flag already in the wanted state is left
// without a sync. Otherwise the flag is changed first, so that syncFlags sees the new value.
void switchRerun(SheetUndoSetRerunEnabled const &rec, bool on)
{
  auto set = rec.set.lock();
  auto r = rec.rerun.lock();
  if (!set || !r || r->flags.enabled == on) return;
  r->flags.enabled = on;
  set->syncFlags(r);
}

} // namespace

void SheetUndoSetRerunEnabled::redo(Sheet &) { switchRerun(*this, enabled); }

// Sets the opposite of `enabled`; no earlier state is saved.
void SheetUndoSetRerunEnabled::undo(Sheet &) { switchRerun(*this, !enabled); }

// traceName is the record's own copy, so it can be printed after the result itself is gone.
void SheetUndoSetRerunEnabled::print(std::ostream &os, Sheet const &) { os << traceName << (enabled ? " on" : " off"); }

// ---- the log

void Sheet::undo()
{
  if (undoPos == 0) return;
  // Stepping back first makes undoPos the index of the record to take back, which is also the one
  // redo would apply next.
  undoPos--;
  // Counts up here too: undoing an edit is a further change and does not bring back the earlier
  // number.
  revision++;
  if (undoLog[undoPos]) undoLog[undoPos]->undo(*this);
}

void Sheet::redo()
{
  if (undoPos >= undoLog.size()) return;
  revision++;
  if (undoLog[undoPos]) undoLog[undoPos]->redo(*this);
  undoPos++;
}

// Gives the only record an edit may fold into. Null, at the start of the log or when the record is
// finalized, makes the callers start a new record.
SheetUndo *Sheet::getCurrentUndo()
{
  if (undoPos == 0) return nullptr;
  SheetUndo *u = undoLog[undoPos - 1].get();
  if (!u || u->finalized) return nullptr;
  return u;
}

void Sheet::finalizeCurrentUndo()
{
  // Bars further folding only; the record can still be undone and redone.
  if (undoPos > 0 && undoLog[undoPos - 1]) undoLog[undoPos - 1]->finalized = true;
}

unsigned Sheet::mkCellUndoable(std::string const &name)
{
  // An existing cell was not made here and an unusable name makes none: nothing to take back.
  unsigned existing = getCell(name);
  if (existing != noIndex) return existing;
  // Tested before a record is made, so a refused name leaves the log and its redo tail untouched.
  if (isReservedCellName(name) || !isStorableCellName(name)) return noIndex;
  // mkUndo has already applied the record when it returns, so its cell index can be read at once.
  return mkUndo<SheetUndoMkCell>(name)->cell;
}

void Sheet::killCellUndoable(unsigned cell)
{
  // A cell that is not live cannot be deleted, and its record's undo would make one.
  if (cell == noIndex || !liveCells.has(cell)) return;
  mkUndo<SheetUndoKillCell>(cell);
}

unsigned Sheet::renameCellUndoable(unsigned cell, std::string const &name)
{
  // A live cell's own name counts as taken, so renaming a cell to the name it has returns noIndex.
  if (cell == noIndex || !liveCells.has(cell) || getCell(name) != noIndex) return noIndex;
  if (isReservedCellName(name) || !isStorableCellName(name)) return noIndex;
  auto *rec = mkUndo<SheetUndoRenameCell>(cell, name);
  return rec->done ? rec->to : noIndex;
}

size_t Sheet::beginUndoGroup()
{
  // Nothing of the group folds into the record before it.
  finalizeCurrentUndo();
  // The mark is the log index that the group's first record will get.
  return undoPos;
}

void Sheet::endUndoGroup(size_t mark)
{
  // The first test guards the unsigned subtraction in case undo has moved the position back past
  // the mark. The last one requires that there be no redo tail, because the group takes everything
  // up to the end of the log. With mark 3 and position 6, records 3, 4 and 5 become one group at
  // index 3 and the position becomes 4.
  if (mark < undoPos && undoPos - mark >= 2 && undoLog.size() == undoPos) {
    auto group = std::make_shared<SheetUndoGroup>();
    group->parts.assign(undoLog.begin() + std::ptrdiff_t(mark), undoLog.end());
    undoLog.resize(mark);
    undoLog.push_back(group);
    undoPos = undoLog.size();
  }
  // Also done when nothing was joined, so an edit after the group does not fold into its single
  // record.
  finalizeCurrentUndo();
}

void Sheet::setFormulaUndoable(unsigned cell, std::string const &text)
{
  if (auto *u = getCurrentUndo(); u && u->domoreSetFormula(*this, cell, text)) {
    // Folding makes no new record, so the change has to be counted here.
    revision++;
    return;
  }
  mkUndo<SheetUndoSetFormula>(cell, text);
}

void Sheet::setParamValueUndoable(unsigned pi, Eigen::MatrixXf const &value)
{
  // Uses the list form even for one parameter, so it can also fold into a record that
  // setParamValuesUndoable made for that parameter alone.
  std::vector<uint32_t> pis{pi};
  std::vector<Eigen::MatrixXf> values{value};
  if (auto *u = getCurrentUndo(); u && u->domoreSetParamValue(*this, pis, values)) {
    revision++;
    return;
  }
  mkUndo<SheetUndoSetParamValue>(std::move(pis), std::move(values));
}

void Sheet::setParamValuesUndoable(std::vector<unsigned> const &pis, std::vector<Eigen::MatrixXf> const &values)
{
  // The record pairs the two lists by position, so their lengths are compared before either is
  // used.
  if (pis.size() != values.size()) {
    FatalCheck(checkSite::paramValuesMatchIndexes, "setParamValuesUndoable", "pis.size() == values.size()")
      << " pis=" << pis << " values=" << values;
  }
  if (auto *u = getCurrentUndo(); u && u->domoreSetParamValue(*this, pis, values)) {
    revision++;
    return;
  }
  mkUndo<SheetUndoSetParamValue>(pis, values);
}

void Sheet::copyParamValuesFrom(ParamSuite const &s)
{
  static Eigen::MatrixXf const none;
  for (unsigned i = 0; i < nParams; i++) {
    // An index past the end of either suite counts as an empty matrix. If `s` holds 4 values,
    // parameter 4 is set to empty unless the sheet's own is empty already.
    Eigen::MatrixXf const &mine = i < params.values.size() ? params.values[i] : none;
    Eigen::MatrixXf const &theirs = i < s.values.size() ? s.values[i] : none;
    // A value containing NaN is never equal to itself, so it is copied and advances the revision
    // on every call.
    if (sameValue(mine, theirs)) continue;
    revision++;
    params.mutValueByParam(i) = theirs;
    propagateParamUpdate(i);
  }
}

void Sheet::moveCellsUndoable(IndexSet<unsigned int> const &cells, Eigen::Vector2f delta)
{
  if (auto *u = getCurrentUndo(); u && u->domoreMoveCells(*this, cells, delta)) {
    revision++;
    return;
  }
  mkUndo<SheetUndoMoveCells>(cells, delta);
}

void Sheet::moveIncludePagesUndoable(std::vector<unsigned> pages, Eigen::Vector2f delta, bool originOnly)
{
  if (auto *u = getCurrentUndo(); u && u->domoreMoveIncludePages(*this, pages, delta, originOnly)) {
    revision++;
    return;
  }
  mkUndo<SheetUndoMoveIncludePages>(std::move(pages), delta, originOnly);
}

void Sheet::snapDragToGrid()
{
  // The open drag rounds its own result first, so that its redo ends on the grid too; closing the
  // record comes last, because a finalized one would no longer be found here.
  if (SheetUndo *u = getCurrentUndo()) u->endOnGrid(*this);
  snapToGrid();
  finalizeCurrentUndo();
}

void Sheet::setCellSizeUndoable(unsigned cell, Eigen::Vector2f size)
{
  // The index is checked against the cell count before cellSize is read with it.
  if (cell >= nCells || !liveCells.has(cell) || cellSize[cell] == size) return;
  mkUndo<SheetUndoSetCellSize>(cell, size);
  finalizeCurrentUndo();
}

void Sheet::setCellPageUndoable(std::vector<unsigned> const &cells, unsigned page)
{
  std::vector<uint32_t> moved;
  // Pages are compared before anything moves, so a cell listed twice is kept twice; the record's
  // backward undo copes with that.
  for (unsigned c : cells)
    if (c < nCells && liveCells.has(c) && cellPage[c] != page) moved.push_back(c);
  if (moved.empty()) return;
  mkUndo<SheetUndoSetCellPage>(std::move(moved), page);
  finalizeCurrentUndo();
}

void Sheet::setParamRangeUndoable(unsigned param, float range)
{
  // An unchanged range returns before mkUndo, which would cut the redo tail.
  if (param >= nParams || !liveParams.has(param) || paramRange[param] == range) return;
  mkUndo<SheetUndoSetParamRange>(param, range);
  finalizeCurrentUndo();
}
