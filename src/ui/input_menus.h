#pragma once
// The context menus drawn from the rows' menu entries. A menu returns the command chosen in it for
// the frame to ask for; the page and size choices are pushed as actions for after the frame, the
// inset and knob choices take effect at once.
#include <cstdint>

#include "ui/input_keys.h"

struct SheetData;
struct SheetModel;

// True when the menu entry is there for the item `index` the menu is about (a cell, a parameter).
bool menuShown(SheetModel const &m, SheetData const &d, MenuWhen when, uint32_t index);
// Draws the entries of a menu inside an open popup, for the item `index` it is about: the command
// chosen, or ActionId::count.
ActionId drawMenu(SheetModel const &m, SheetData &d, MenuId menu, uint32_t index);
// The context menu "pickItem" for what the pointer is over (the general menu over nothing, the cell
// menu over a cell, the parameter menu over a dial), and its "Delete cell" tail, drawn after the
// views added their entries to the cell menu: the command chosen, or ActionId::count.
ActionId ctlSheetViewMenus1(SheetModel const &m, SheetData &d);
ActionId ctlSheetViewMenus2(SheetModel const &m, SheetData &d);

// With `echo` (UiState::echoPickMenu), the context menu's text is written to standard output as the
// person sees it, through the UI library's text capture: each frame with the menu open writes a line
// "pickItem", then one line per entry (label and chord; a separator as dashes, a check box led by
// "[ ]" or "[x]"). This starts the capture for a part of the menu drawn after a UI library window
// ended it (the popup opened again by a view, a submenu closed); nothing without `echo`.
void echoPickMenuPart(bool echo);
