#pragma once
// The actions that change the sheet's cells, each through the sheet's undoable operations: naming,
// formula edits, deleting, dragging, new cells, cut, copy and paste, undo and redo; the names they
// give, the edited item, and the replay switch.
#include <memory>
#include <string>

#include "render/g8_math.h"
#include "ui/pick_item.h"

struct RerunResult;
struct Sheet;
struct SheetData;
struct SheetModel;
struct UiState;

// The name a renamed cell gets: `base` when no cell has it and it is not reserved, else the first
// free one of base.1, base.2, ...
std::string uniqueCellName(Sheet const &sheet, std::string const &base);
// The name a pasted cell gets: `name` when no cell has it, else the first free one of name1,
// name2, ... name1001; empty when all are taken.
std::string pasteCellName(Sheet const &sheet, std::string const &name);
// Switches a replay on or off for the document's runs, as an undoable edit of the sheet.
void setRerunEnabled(SheetModel &m, std::shared_ptr<RerunResult> const &rerun, bool on);

// The name typed for a cell: renames it (taken names get a suffix; its drawing settings, selection,
// reward and inset memberships follow, and the editor when it edits the cell), empty deletes it.
void renameCell(SheetModel &m, SheetData &d, unsigned cell, std::string const &name);
// A formula edit of a live cell.
void setCellFormula(SheetModel &m, unsigned cell, std::string const &text);
// Deletes the cell; it leaves the selection and the editor.
void deleteCell(SheetModel &m, UiState &view, unsigned cell);
// The item being edited, set by an action: a change of item ends the sheet's undo step at once.
void applyEditItem(SheetModel &m, UiState &view, PickItem item);
// Drags the selected cells, or the picked include pages (with their cells unless originOnly).
void moveSelection(SheetModel &m, UiState const &view, vec2 delta);
void movePages(SheetModel &m, UiState const &view, vec2 delta, bool originOnly);
// Ends a drag: every cell and page origin to whole units.
void endDrag(SheetModel &m);
// A new cell at the pointer (below the edited cell while editing), edited.
void makeNewCell(SheetModel &m, SheetData &d);
// Undo and redo; the cells they deleted leave the selection and the editor.
void undoEdit(SheetModel &m, UiState &view);
void redoEdit(SheetModel &m, UiState &view);
// The selected cells into the clipboard with their places from the pointer, then out of the
// selection; cut, they are deleted too, as one undo step.
void copyCells(SheetModel &m, SheetData &d, bool cut);
// The copied cells around the view's centre, as one undo step (taken names get a number).
void pasteCells(SheetModel &m, SheetData &d);
// Shows the Load Sheet window.
void openLoadWindow(UiState &view);
// The value of the cell at the cursor step of the trace on show into the kill buffer.
void copyValue(SheetModel const &m, UiState &view, unsigned cell);
// Leaves out of the selection, the editor and the cell sets the cells an undo or redo deleted.
void forgetDeadCells(SheetModel &m, UiState &view);
