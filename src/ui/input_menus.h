#pragma once
// The context menus drawn from the rows' menu entries.
#include <cstdint>

#include "ui/input_keys.h"

struct SheetUi;
// True when the menu entry is there for the item `index` the menu is about (a cell, a parameter).
bool menuShown(SheetUi const &ui, MenuWhen when, uint32_t index);
// Draws the entries of a menu inside an open popup, for the item `index` it is about.
void drawMenu(SheetUi &ui, MenuId menu, uint32_t index);
