#pragma once
// What the commands of the rows do, when they can run, and when a menu shows them checked.
#include "ui/input_keys.h"

struct SheetUi;
// Starts the command: document commands queue their action for after the frame, cell commands act
// on the cell under the pointer. `fromShortcut`: run by the frame's shortcut rows, before the view
// reads the requests, rather than by a menu after it.
void runAction(SheetUi &ui, ActionId id, bool fromShortcut = false);
// True when the command can run now (menus grey out the others).
bool actionEnabled(SheetUi const &ui, ActionId id);
// True when a menu shows the command's entry checked (a window shown, a switch on).
bool actionChecked(SheetUi const &ui, ActionId id);
