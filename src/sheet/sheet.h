#pragma once
// The sheet: its document, the values of its parameters, its compiled form, its replay database and
// its undo log.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "base/chunky.h"
#include "base/index_set.h"
#include "compiler/sheet_compile.h"
#include "doc/param_suite.h"
#include "doc/sheet_doc.h"

struct BoxedRef;
struct CompiledSheet;
struct SheetUndo;
struct BlobRef;
namespace SQLite {
class Database;
}

// A sheet document with what is kept beside it: parameter values, the latest compiled form, the
// replay database and the undo log.
struct Sheet : SheetDoc, std::enable_shared_from_this<Sheet>, AllocTrackingMixin<Sheet> {
  // The values of the document's parameters.
  ParamSuite params;
  // The latest compiled form, or null.
  std::shared_ptr<CompiledSheet const> compiled;
  // Per cell, where each byte offset of the formula that `compiled` was made from lies in the formula
  // now (empty: unchanged), after rewrites of parameter literals; held for `spanMapsOf` alone, so
  // that the compiled sheet itself stays as its compile left it.
  std::vector<std::vector<unsigned>> compiledSpanMaps;
  std::weak_ptr<CompiledSheet const> spanMapsOf;
  // The replay database, once opened.
  std::shared_ptr<SQLite::Database> traceDb;
  // The device and inode of the file traceDb has open, when openTraceDb recorded them.
  bool traceDbIdKnown = false;
  uint64_t traceDbDev = 0, traceDbIno = 0;

  // The undo log and the position in it.
  std::vector<std::shared_ptr<SheetUndo>> undoLog;
  size_t undoPos = 0;
  // Advanced by every change of the document: each undo record made, folded into, undone or
  // redone, and every edit made without a record (noteEdit). A copy written at one revision holds
  // every edit while the revision stays.
  uint64_t revision = 0;

  // An empty sheet whose only symbol is "nil".
  Sheet();
  ~Sheet() override;

  // Parses, flow-analyses, gets the compiled sheet and rebuilds the annotations; returns `compiled`.
  std::shared_ptr<CompiledSheet const> compile(EmitMode mode);
  // Builds a new compiled sheet when needsEmit is set or none exists; returns `compiled`.
  std::shared_ptr<CompiledSheet const> emitAll(EmitMode mode);
  // The parse or flow error, else the latest compile's error of the cell; empty for none or -1.
  CellErrorView getCellError(unsigned cell) const;
  // One text per error with the formula and a caret line, then the linearisation errors.
  std::vector<std::string> errors() const;
  // The cell's type in the latest compiled sheet; undef for -1 or when not compiled.
  TypeTag getCellType(unsigned cell) const;
  // True when the latest compiled sheet binds the cell to a sensor or monitor slot.
  bool getCellIsInput(unsigned cell) const;
  // The latest compiled sheet's pure-parameter flag of the cell.
  bool getCellIsPureParam(unsigned cell) const;
  // The latest compiled sheet's time-invariance flag of the cell.
  bool getCellIsTimeInvariant(unsigned cell) const;
  // A span of one of cs's records of the cell, moved into the cell's formula now (unchanged unless cs
  // is the latest compiled sheet).
  FormulaSubstr compiledSpan(CompiledSheet const *cs, unsigned cell, FormulaSubstr span) const;
  // cs's debug values of the cell, their spans moved as compiledSpan moves them.
  std::vector<DebugTestPoint> debugsNow(CompiledSheet const *cs, unsigned cell) const;
  // The cell's value reference in each emit context that has one, in context order.
  std::vector<BoxedRef> refsByCell(unsigned cell) const;
  // Reads a page from a text ("# Plenvik2" put in front unless it holds "---") and compiles once.
  bool loadTest(std::string const &text, std::string const &fileName);

  // The replay database, opened on first use from replaysFile; null when there is none.
  SQLite::Database *getTraceDb();
  // Opens (creating or upgrading) the replay database at path into traceDb; left empty when refused.
  void openTraceDb(std::string const &path);
  // What getTraceDbForStore found of the file at replaysFile.
  enum class TraceDbChange {
    none,     // the open handle's file is still there (or nothing was open yet)
    made,     // it was deleted: a new database was made at the name
    reopened, // another file took its name: that one was opened
    refused,  // it was deleted or replaced, and nothing usable could be opened at the name
  };
  // The replay database to write to: the open handle while replaysFile still names the file it has
  // open (same device and inode, not unlinked or moved); otherwise the file at the name is opened
  // anew, made when gone, and `change` says which. Null when there is none.
  SQLite::Database *getTraceDbForStore(TraceDbChange &change);
  // The chunk files recorded with a replay, each as a whole-file ref with its origin host.
  std::vector<BlobRef> getBlobFilesForTrace(std::string const &traceName);

  // Takes back the record before the log position; nothing at the start of the log.
  void undo();
  // Re-applies the record at the log position; nothing at the end of the log.
  void redo();
  // The open record just before the log position, or null.
  SheetUndo *getCurrentUndo();
  // Closes the record just before the log position to further edits.
  void finalizeCurrentUndo();
  // Cuts the redo tail, appends a new record of class T made from args and applies it.
  template <typename T, typename... Args>
  T *mkUndo(Args &&...args);
  // Makes a cell of that name through a record; an existing or unusable name records nothing.
  unsigned mkCellUndoable(std::string const &name);
  // Deletes a live cell through a record.
  void killCellUndoable(unsigned cell);
  // Renames a live cell through a record: the new name's cell, or -1 (nothing recorded) when the
  // cell is not live or the name is taken, reserved or cannot be stored.
  unsigned renameCellUndoable(unsigned cell, std::string const &name);
  // Starts a run of edits that undo and redo take as one step; returns the mark for endUndoGroup.
  size_t beginUndoGroup();
  // Joins the records made since `mark` into one step (nothing to join for fewer than two).
  void endUndoGroup(size_t mark);
  // Sets a formula, folding into an open edit of the same cell.
  void setFormulaUndoable(unsigned cell, std::string const &text);
  // Sets one parameter value, folding into an open edit of exactly that parameter.
  void setParamValueUndoable(unsigned pi, Eigen::MatrixXf const &value);
  // Sets parameter values, folding into an open edit of an equal index list; lengths must agree.
  void setParamValuesUndoable(std::vector<unsigned> const &pis, std::vector<Eigen::MatrixXf> const &values);
  // Copies every value of `s` that differs from the sheet's own into it (literals rewritten),
  // without recording anything.
  void copyParamValuesFrom(ParamSuite const &s);
  // Moves cells by delta, folding into an open drag of the same cells in the same order.
  void moveCellsUndoable(IndexSet<unsigned int> const &cells, Eigen::Vector2f delta);
  // Moves include pages by delta, folding into an open drag of the same pages and originOnly.
  void moveIncludePagesUndoable(std::vector<unsigned> pages, Eigen::Vector2f delta, bool originOnly);
  // Ends a drag on whole units: the open drag record (its redo too), then every cell and page
  // origin; the next drag is a step of its own.
  void snapDragToGrid();
  // Gives a live cell a new size through a record; nothing when it has that size.
  void setCellSizeUndoable(unsigned cell, Eigen::Vector2f size);
  // Puts the live cells of the list on the page through one record; nothing when all are there.
  void setCellPageUndoable(std::vector<unsigned> const &cells, unsigned page);
  // Sets a parameter's range through a record (its formula's literal follows).
  void setParamRangeUndoable(unsigned param, float range);
  // Notes a change of the document that no undo record holds.
  void noteEdit() { revision++; }

  // The compiled form's identity, its cells holding parameters, and its spans into rewritten formulas.
  void const *compiledHandle() const override;
  std::vector<bool> const *cellsHoldingParams() const override;
  void formulaSpansMoved(unsigned cell, std::vector<unsigned> const &map) override;
};
