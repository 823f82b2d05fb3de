#pragma once
// The sheet pane's camera and what the pointer is over.

struct DocState;
struct FrameCache;
struct G8DrawList;
struct UiState;
struct UiWindow;

// The pane's camera from the view (a pane without a viewport gets the whole display).
void setProjView(UiWindow const &win, UiState &view, G8DrawList &list);
// The item under the pointer and the point it hits on the sheet; nothing while the context menu is
// open keeps the last.
void setPickItem(DocState const &doc, UiState &view, FrameCache const &cache, G8DrawList &list);
