#pragma once
// The commands that change the sheet's cells, each through the sheet's undoable operations: naming,
// formula edits, deleting, dragging, new cells, cut, copy and paste, undo and redo; the names they
// give, and the replay switch.
#include <memory>
#include <string>
#include <vector>

#include "render/g8_math.h"

struct ActQueue;
struct DocState;
struct FrameCache;
struct InsetWindow;
struct RerunResult;
struct Sheet;
struct Trace;
struct UiState;

// The name a renamed cell gets: `base` when no cell has it and it is not reserved, else the first
// free one of base.1, base.2, ...
std::string uniqueCellName(Sheet const &sheet, std::string const &base);
// The name a pasted cell gets: `name` when no cell has it, else the first free one of name1,
// name2, ... name1001; empty when all are taken.
std::string pasteCellName(Sheet const &sheet, std::string const &name);
// Switches a replay on or off for the document's runs, as an undoable edit of the sheet.
void setRerunEnabled(DocState &doc, std::shared_ptr<RerunResult> const &rerun, bool on);

// The name typed for the edited cell: renames it (taken names get a suffix; its drawing settings,
// selection, reward and inset memberships follow), empty deletes it.
void commitCellName(DocState &doc, UiState &view, FrameCache &cache, std::vector<std::shared_ptr<InsetWindow>> &insets);
// A formula edit of a live cell.
void setCellFormula(DocState &doc, unsigned cell, std::string const &text);
// Deletes the cell; it leaves the selection and the editor.
void deleteCell(DocState &doc, UiState &view, unsigned cell);
// Drags the selected cells, or the picked include pages (with their cells unless originOnly).
void moveSelection(DocState &doc, UiState const &view, vec2 delta);
void movePages(DocState &doc, UiState const &view, vec2 delta, bool originOnly);
// Ends a drag: every cell and page origin to whole units.
void endDrag(DocState &doc);
// Queued for after the frame: a new cell, undo, redo, no rewards.
void deferredNewCell(DocState &doc, UiState &view, FrameCache const &cache, ActQueue &acts);
void deferredUndo(DocState &doc, UiState &view, ActQueue &acts);
void deferredRedo(DocState &doc, UiState &view, ActQueue &acts);
void deferredClearRewards(UiState &view, ActQueue &acts);
// Queued for the next view dispatch (navigating only): cut, copy and paste of the selected cells.
void deferredCut(DocState &doc, UiState &view, ActQueue &acts);
void deferredCopy(DocState &doc, UiState &view, ActQueue &acts);
void deferredPaste(DocState &doc, UiState &view, ActQueue &acts);
// The Load Sheet window opens.
void deferredOpen(UiState &view);
// The value of the cell at the cursor step of the trace on show into the kill buffer.
void copyValue(DocState const &doc, UiState &view, Trace const *trace, unsigned cell);
// Leaves out of the selection, the editor and the cell sets the cells an undo or redo deleted.
void forgetDeadCells(DocState &doc, UiState &view);
