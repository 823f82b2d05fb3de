#pragma once
// The sheet view's interaction mode, the item being edited, and the edit loop of the cell editor.
#include "ui/pick_item.h"

struct G8DrawList;
struct Sheet;
struct SheetData;
struct SheetModel;
struct UiState;

// What the view holds of the item being edited: the item, its name as typed so far (a cell's name
// in the sheet to begin with) and the mode (a cell edits, nothing navigates).
void setEditView(Sheet const *sheet, UiState &view, PickItem item);
// The item being edited, set by a handler: a change of item ends the sheet's undo step, pushed for
// when the handler returns.
void setEditItem(SheetModel const &m, SheetData &d, PickItem item);
// The mode's changes asked for this frame: search, escape, the free camera (its home is the camera
// of now), leaving the edited cell (its typed name committed).
void ctlEditMode(SheetModel const &m, SheetData &d, G8DrawList &list);
// While editing: the editor follows the selection and takes the frame's keys and characters. What
// they typed is pushed for when the handler returns, so that the frame's recalculation and views see
// it: the formula, and the typed name once the cursor leaves it.
void ctlEditCell(SheetModel const &m, SheetData &d);
// A left click without chord modifiers, not taken by a window, puts the cursor of the edited cell (in
// the sheet pane) at the character of its text nearest the pointer, by the sheet's layout. Runs once
// the frame's typing and recalculation are done, before the cells are drawn.
void ctlEditClick(SheetModel const &m, SheetData &d);
