#pragma once
// Where the window's actions are applied (the one place that changes the document), what each row
// of actions.def does, when it can run, and when a menu shows it checked.
#include "ui/act_export.h"
#include "ui/act_queue.h"
#include "ui/input_keys.h"

struct SheetData;
struct SheetModel;

// When a row's command takes effect: the document commands after the frame, cut, copy and paste in
// the view dispatch, the others when the shortcut or menu that asked returns.
ActPhase rowPhase(ActionId id);
// Asks for the row's command: pushes it for its phase with what the pointer is over, the sheet and
// the trace on show. `fromShortcut`: by the frame's shortcut rows, before the view reads the requests,
// rather than by a menu after it.
void runAction(SheetModel const &m, SheetData &d, ActionId id, bool fromShortcut = false);
// Applies the queued actions of the phase, oldest first, with those they queue for it in the same
// pass. `draw` draws a cell into an export's frames (exports apply after the frame).
void applyActions(SheetModel &m, SheetData &d, ActPhase phase, CellDrawFn const &draw = {});
// True when the command can run now (menus grey out the others).
bool actionEnabled(SheetModel const &m, SheetData const &d, ActionId id);
// True when a menu shows the command's entry checked (a window shown, a switch on).
bool actionChecked(SheetModel const &m, SheetData const &d, ActionId id);
