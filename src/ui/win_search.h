#pragma once
// The search line.

struct UiState;

// While searching: the search text and its matches at the bottom of the window.
void drawSearchWindow(UiState const &view);
