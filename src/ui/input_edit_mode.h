#pragma once
// The sheet view's interaction mode, the item being edited, and the edit loop of the cell editor.
#include <memory>
#include <vector>

#include "ui/pick_item.h"

struct ActQueue;
struct DocState;
struct FrameCache;
struct G8DrawList;
struct InsetWindow;
struct UiState;

// The item being edited: a cell starts editing it, nothing ends editing; a change of item ends the
// sheet's undo step.
void setEditItem(DocState &doc, UiState &view, PickItem item);
// The mode's changes asked for this frame: search, escape, the free camera (its home is the camera
// of now), leaving the edited cell (its typed name committed).
void ctlEditMode(DocState &doc, UiState &view, FrameCache &cache, std::vector<std::shared_ptr<InsetWindow>> &insets, ActQueue &acts,
  G8DrawList &list);
// While editing: the editor follows the selection and takes the frame's keys and characters; formula
// edits go to the sheet, a typed name is committed once the cursor leaves it.
void ctlEditCell(DocState &doc, UiState &view, FrameCache &cache, std::vector<std::shared_ptr<InsetWindow>> &insets);
