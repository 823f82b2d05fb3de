#pragma once
// The undo log's records: one class per kind of undoable sheet edit.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "base/index_set.h"
#include "sheet/sheet.h"

struct RerunResult;
struct RerunSet;

// One entry of the undo log. An open (not finalized) record may take over further edits of its
// kind through the matching domore operation, which returns true when it took and applied the edit.
struct SheetUndo {
  // A finalized record takes no further edits.
  bool finalized = false;

  virtual ~SheetUndo();
  // Takes the record's edit back.
  virtual void undo(Sheet &sheet) = 0;
  // Saves what undo needs, then applies the edit; also performs the edit when first made.
  virtual void redo(Sheet &sheet) = 0;
  // Writes the record's description.
  virtual void print(std::ostream &os, Sheet const &sheet) = 0;
  // Offers a change of parameter values; false unless taken over.
  virtual bool domoreSetParamValue(Sheet &sheet, std::vector<uint32_t> const &pis,
                                   std::vector<Eigen::MatrixXf> const &values);
  // Offers a further drag of cells; false unless taken over.
  virtual bool domoreMoveCells(Sheet &sheet, IndexSet<unsigned int> const &cells, Eigen::Vector2f delta);
  // Offers a further drag of include pages; false unless taken over.
  virtual bool domoreMoveIncludePages(Sheet &sheet, std::vector<uint32_t> const &pages, Eigen::Vector2f delta,
                                      bool originOnly);
  // Offers a further formula edit; false unless taken over.
  virtual bool domoreSetFormula(Sheet &sheet, uint32_t cell, std::string const &text);
  // A drag's end: what the record moved goes to whole units, now and at each redo; nothing for
  // other records.
  virtual void endOnGrid(Sheet &sheet);
};

// Making a named cell; undone by deleting it, redone by bringing it back under the same index.
struct SheetUndoMkCell : SheetUndo {
  std::string name;            // the cell's name
  uint32_t cell = 0xFFFFFFFFu; // the cell this record made; -1 before it made one
  bool made = false;           // the last redo made or brought back the cell

  // A record making the cell `name`.
  explicit SheetUndoMkCell(std::string name);
  // Deletes the cell the record made.
  void undo(Sheet &sheet) override;
  // Makes the cell (again) unless a live cell already has the name.
  void redo(Sheet &sheet) override;
  // name " make".
  void print(std::ostream &os, Sheet const &sheet) override;
};

// Deleting a cell; undone by bringing the cell back under its own index, with its saved name,
// formula, place and look, so that earlier records naming the index still find it.
struct SheetUndoKillCell : SheetUndo {
  uint32_t cell;                   // the cell deleted by the last redo
  std::string name;                // its name
  // What its owner set, one member per KEPT row of PK_DOC_CELL_FIELDS (formula, pos, size, page,
  // visual), as a new cell has it until the first redo.
#define PK_SKIP_CELL_FIELD(type, field, initial)
#define PK_SAVED_CELL_FIELD(type, field, initial, setter, saved) type saved = initial;
  PK_DOC_CELL_FIELDS(PK_SKIP_CELL_FIELD, PK_SAVED_CELL_FIELD)
#undef PK_SKIP_CELL_FIELD
#undef PK_SAVED_CELL_FIELD
  std::vector<unsigned> readers;   // the cells that read it, marked for parsing when it comes back
  bool deleted = false;            // the last redo deleted the cell and undo has not brought it back

  // A record deleting `cell`.
  explicit SheetUndoKillCell(uint32_t cell);
  // Brings the cell back, unless a live cell has taken its name.
  void undo(Sheet &sheet) override;
  // Saves the live cell's entries and deletes it; a cell no longer live is left alone.
  void redo(Sheet &sheet) override;
  // name " delete".
  void print(std::ostream &os, Sheet const &sheet) override;
};

// Giving a cell a new name: a cell of that name takes over the formula, place, size, page and look,
// and the old cell is deleted. Both indexes stay the record's, so earlier records still find theirs.
struct SheetUndoRenameCell : SheetUndo {
  uint32_t from;               // the cell under its old name
  uint32_t to = 0xFFFFFFFFu;   // the cell under its new name; -1 before the first redo
  std::string oldName, newName;
  bool done = false;           // the last redo renamed and undo has not taken it back

  // A record renaming `cell` to `name`.
  SheetUndoRenameCell(uint32_t cell, std::string name);
  // Brings the old cell back with what the new one holds and deletes the new one.
  void undo(Sheet &sheet) override;
  // Moves the live old cell's entries to the new name; nothing when the old cell is gone or the
  // new name is taken.
  void redo(Sheet &sheet) override;
  // old name " rename " new name.
  void print(std::ostream &os, Sheet const &sheet) override;
};

// Several records taken back and applied again as one step (a cut or paste of several cells).
struct SheetUndoGroup : SheetUndo {
  std::vector<std::shared_ptr<SheetUndo>> parts; // in the order they were applied

  // Takes the parts back, last first.
  void undo(Sheet &sheet) override;
  // Applies the parts again in order.
  void redo(Sheet &sheet) override;
  // Each part's description, separated by "; ".
  void print(std::ostream &os, Sheet const &sheet) override;
};

// A run of formula edits of one cell.
struct SheetUndoSetFormula : SheetUndo {
  uint32_t cell;          // the edited cell
  std::string oldFormula; // the text before the first edit of the run
  std::string newFormula; // the text after the last edit of the run

  // A record setting the formula of `cell` to `text`.
  SheetUndoSetFormula(uint32_t cell, std::string text);
  // Puts the old text back.
  void undo(Sheet &sheet) override;
  // Saves the current text and sets the new one.
  void redo(Sheet &sheet) override;
  // The cell name, "\n  was " old text, "\n  now " new text.
  void print(std::ostream &os, Sheet const &sheet) override;
  // Takes a further edit of the same cell.
  bool domoreSetFormula(Sheet &sheet, uint32_t cell, std::string const &text) override;
};

// A run of changes to one list of parameter values.
struct SheetUndoSetParamValue : SheetUndo {
  std::vector<uint32_t> pis;              // the parameters
  std::vector<Eigen::MatrixXf> oldValues; // their values before the first change of the run
  std::vector<Eigen::MatrixXf> newValues; // their values after the last change of the run

  // A record setting parameter pis[i] to values[i].
  SheetUndoSetParamValue(std::vector<uint32_t> pis, std::vector<Eigen::MatrixXf> values);
  // Puts the old values back, last entry first.
  void undo(Sheet &sheet) override;
  // Saves the current values and sets the new ones.
  void redo(Sheet &sheet) override;
  // The parameter names, "\n  was " old values, "\n  now " new values.
  void print(std::ostream &os, Sheet const &sheet) override;
  // Takes further values for an equal index list.
  bool domoreSetParamValue(Sheet &sheet, std::vector<uint32_t> const &pis,
                           std::vector<Eigen::MatrixXf> const &values) override;
};

// A drag of one set of cells.
struct SheetUndoMoveCells : SheetUndo {
  IndexSet<unsigned int> cells;        // the moved cells
  std::vector<Eigen::Vector2f> oldPos; // their positions before the drag, in insertion order
  Eigen::Vector2f delta;               // the total movement
  bool onGrid = false;                 // the drag ended: each moved position rounds to whole units

  // A record moving every member of `cells` by `delta`.
  SheetUndoMoveCells(IndexSet<unsigned int> cells, Eigen::Vector2f delta);
  // Puts the cells back where they were.
  void undo(Sheet &sheet) override;
  // Saves the positions and moves the cells by the total movement (to whole units once ended).
  void redo(Sheet &sheet) override;
  // The member count, " cells drag ", the total movement.
  void print(std::ostream &os, Sheet const &sheet) override;
  // Takes a further drag of the same members in the same order.
  bool domoreMoveCells(Sheet &sheet, IndexSet<unsigned int> const &cells, Eigen::Vector2f delta) override;
  // Rounds the moved positions, now and at each redo.
  void endOnGrid(Sheet &sheet) override;

private:
  // Every member at its saved position plus the total movement.
  void place(Sheet &sheet);
};

// A drag of one list of include pages.
struct SheetUndoMoveIncludePages : SheetUndo {
  std::vector<uint32_t> pages;            // the moved pages
  std::vector<Eigen::Vector2f> oldOrigin; // their origins before the drag
  Eigen::Vector2f delta;                  // the total movement
  bool originOnly;                        // the cells stay where they are
  bool onGrid = false;                    // the drag ended: origins and moved cells round to whole units

  // A record moving the origin of every page by `delta` (and their cells unless originOnly).
  SheetUndoMoveIncludePages(std::vector<uint32_t> pages, Eigen::Vector2f delta, bool originOnly);
  // Puts the page origins (and cells) back.
  void undo(Sheet &sheet) override;
  // Saves the origins and moves the pages by the total movement (to whole units once ended).
  void redo(Sheet &sheet) override;
  // The page count, " pages drag ", the total movement.
  void print(std::ostream &os, Sheet const &sheet) override;
  // Takes a further drag of an equal page list with the same originOnly.
  bool domoreMoveIncludePages(Sheet &sheet, std::vector<uint32_t> const &pages, Eigen::Vector2f delta,
                              bool originOnly) override;
  // Rounds the origins and the cells they carried, now and at each redo.
  void endOnGrid(Sheet &sheet) override;

private:
  // Every page at its saved origin plus the total movement.
  void place(Sheet &sheet);
};

// A new size of one cell (its menu's Size items).
struct SheetUndoSetCellSize : SheetUndo {
  uint32_t cell;
  Eigen::Vector2f oldSize = Eigen::Vector2f(5, 1), newSize;

  // A record giving `cell` the size `size`.
  SheetUndoSetCellSize(uint32_t cell, Eigen::Vector2f size);
  // Puts the old size back.
  void undo(Sheet &sheet) override;
  // Saves the current size and sets the new one; nothing for a cell no longer live.
  void redo(Sheet &sheet) override;
  // The cell name, " size ", the new size.
  void print(std::ostream &os, Sheet const &sheet) override;
};

// Moving cells to one page.
struct SheetUndoSetCellPage : SheetUndo {
  std::vector<uint32_t> cells;    // the moved cells
  std::vector<uint32_t> oldPages; // their pages before, in the same order
  uint32_t page;                  // the page they go to

  // A record putting every cell of `cells` on `page`.
  SheetUndoSetCellPage(std::vector<uint32_t> cells, uint32_t page);
  // Puts each cell back on its old page.
  void undo(Sheet &sheet) override;
  // Saves the pages and sets the new one on every live cell.
  void redo(Sheet &sheet) override;
  // The cell count, " cells to page ", the page's file.
  void print(std::ostream &os, Sheet const &sheet) override;
};

// A new range of one parameter; the literal in its cell's formula follows.
struct SheetUndoSetParamRange : SheetUndo {
  uint32_t param;
  float oldRange = 0, newRange;

  // A record setting the range of `param` to `range`.
  SheetUndoSetParamRange(uint32_t param, float range);
  // Puts the old range back.
  void undo(Sheet &sheet) override;
  // Saves the current range and sets the new one; nothing for a parameter the sheet no longer has.
  void redo(Sheet &sheet) override;
  // The parameter, " range ", old, " -> ", new.
  void print(std::ostream &os, Sheet const &sheet) override;
};

// Switching a replay on or off for the runs of the sheet; the replay database follows. Holds the
// replay and its set weakly: a record outliving them does nothing.
struct SheetUndoSetRerunEnabled : SheetUndo {
  std::weak_ptr<RerunSet> set;
  std::weak_ptr<RerunResult> rerun;
  std::string traceName;
  bool enabled;

  // A record switching `rerun` of `set` on (enabled) or off.
  SheetUndoSetRerunEnabled(std::shared_ptr<RerunSet> const &set, std::shared_ptr<RerunResult> const &rerun, bool enabled);
  // Switches it back.
  void undo(Sheet &sheet) override;
  // Switches it as the record says.
  void redo(Sheet &sheet) override;
  // The replay's name, " on" or " off".
  void print(std::ostream &os, Sheet const &sheet) override;
};

template <typename T, typename... Args>
T *Sheet::mkUndo(Args &&...args)
{
  auto rec = std::make_shared<T>(std::forward<Args>(args)...);
  undoLog.resize(undoPos);
  undoLog.push_back(rec);
  undoPos = undoLog.size();
  revision++;
  rec->redo(*this);
  return rec.get();
}
