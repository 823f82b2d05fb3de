#pragma once
// The item being edited.
#include "ui/pick_item.h"

struct DocState;
struct UiState;

// The item being edited: a cell starts editing it, nothing ends editing; a change of item ends the
// sheet's undo step.
void setEditItem(DocState &doc, UiState &view, PickItem item);
