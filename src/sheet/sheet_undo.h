#pragma once
// The undo log's records: one class per kind of undoable sheet edit.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "formula/index_set.h"
#include "sheet/sheet.h"
#include "ui/draw_info.h"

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
  virtual void print(std::ostream &os, Sheet &sheet) = 0;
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
};

// Making a named cell; undone by deleting it.
struct SheetUndoMkCell : SheetUndo {
  std::string name;
  uint32_t cell = 0xFFFFFFFFu;

  // A record making the cell `name`.
  explicit SheetUndoMkCell(std::string name);
  void undo(Sheet &sheet) override;
  void redo(Sheet &sheet) override;
  // name " make".
  void print(std::ostream &os, Sheet &sheet) override;
};

// Deleting a cell; undone by a new cell with the saved name, formula, place and look.
struct SheetUndoKillCell : SheetUndo {
  uint32_t cell;
  std::string name;
  std::string formula;
  Eigen::Vector2f pos{0.0f, 0.0f};
  Eigen::Vector2f size{5.0f, 1.0f};
  uint32_t page = 0;
  std::string visual;
  DrawInfo drawInfo;
  // The cells that read the deleted one, marked for parsing when it comes back.
  std::vector<unsigned> readers;

  // A record deleting `cell`.
  explicit SheetUndoKillCell(uint32_t cell);
  void undo(Sheet &sheet) override;
  void redo(Sheet &sheet) override;
  // name " delete".
  void print(std::ostream &os, Sheet &sheet) override;
};

// A run of formula edits of one cell.
struct SheetUndoSetFormula : SheetUndo {
  uint32_t cell;
  std::string oldFormula;
  std::string newFormula;

  // A record setting the formula of `cell` to `text`.
  SheetUndoSetFormula(uint32_t cell, std::string text);
  void undo(Sheet &sheet) override;
  void redo(Sheet &sheet) override;
  // The cell name, "\n  was " old text, "\n  now " new text.
  void print(std::ostream &os, Sheet &sheet) override;
  bool domoreSetFormula(Sheet &sheet, uint32_t cell, std::string const &text) override;
};

// A run of changes to one list of parameter values.
struct SheetUndoSetParamValue : SheetUndo {
  std::vector<uint32_t> pis;
  std::vector<Eigen::MatrixXf> oldValues;
  std::vector<Eigen::MatrixXf> newValues;

  // A record setting parameter pis[i] to values[i].
  SheetUndoSetParamValue(std::vector<uint32_t> pis, std::vector<Eigen::MatrixXf> values);
  void undo(Sheet &sheet) override;
  void redo(Sheet &sheet) override;
  // The parameter names, "\n  was " old values, "\n  now " new values.
  void print(std::ostream &os, Sheet &sheet) override;
  bool domoreSetParamValue(Sheet &sheet, std::vector<uint32_t> const &pis,
                           std::vector<Eigen::MatrixXf> const &values) override;
};

// A drag of one set of cells.
struct SheetUndoMoveCells : SheetUndo {
  IndexSet<unsigned int> cells;
  std::vector<Eigen::Vector2f> oldPos;
  Eigen::Vector2f delta;

  // A record moving every member of `cells` by `delta`.
  SheetUndoMoveCells(IndexSet<unsigned int> cells, Eigen::Vector2f delta);
  void undo(Sheet &sheet) override;
  void redo(Sheet &sheet) override;
  // The member count, " cells drag ", the total movement.
  void print(std::ostream &os, Sheet &sheet) override;
  bool domoreMoveCells(Sheet &sheet, IndexSet<unsigned int> const &cells, Eigen::Vector2f delta) override;
};

// A drag of one list of include pages.
struct SheetUndoMoveIncludePages : SheetUndo {
  std::vector<uint32_t> pages;
  std::vector<Eigen::Vector2f> oldOrigin;
  Eigen::Vector2f delta;
  bool originOnly;

  // A record moving the origin of every page by `delta` (and their cells unless originOnly).
  SheetUndoMoveIncludePages(std::vector<uint32_t> pages, Eigen::Vector2f delta, bool originOnly);
  void undo(Sheet &sheet) override;
  void redo(Sheet &sheet) override;
  // The page count, " pages drag ", the total movement.
  void print(std::ostream &os, Sheet &sheet) override;
  bool domoreMoveIncludePages(Sheet &sheet, std::vector<uint32_t> const &pages, Eigen::Vector2f delta,
                              bool originOnly) override;
};

template <typename T, typename... Args>
T *Sheet::mkUndo(Args &&...args)
{
  auto rec = std::make_shared<T>(std::forward<Args>(args)...);
  undoLog.resize(undoPos);
  undoLog.push_back(rec);
  undoPos = undoLog.size();
  rec->redo(*this);
  return rec.get();
}
