#pragma once
// The context menus drawn from the rows' menu entries.
#include <cstdint>

#include "ui/input_keys.h"

struct SheetUi;
// True when the menu entry is there for the item `index` the menu is about (a cell, a parameter).
bool menuShown(SheetUi const &ui, MenuWhen when, uint32_t index);
// Draws the entries of a menu inside an open popup, for the item `index` it is about.
void drawMenu(SheetUi &ui, MenuId menu, uint32_t index);

// While set, the context menu's text is written to standard output as the person sees it, through
// the UI library's text capture: each frame with the menu open writes a line "pickItem", then one
// line per entry (label and chord; a separator as dashes, a check box led by "[ ]" or "[x]"). For
// the window tests' program; the window never sets it.
extern bool echoPickMenu;
// Starts the capture for a part of the menu drawn after a UI library window ended it (the popup
// opened again by a view, a submenu closed); nothing unless echoPickMenu is set.
void echoPickMenuPart();
