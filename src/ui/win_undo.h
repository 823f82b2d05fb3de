#pragma once
// What the Undo Log window shows.
#include <cstddef>
#include <vector>

// The undo-log indexes shown, newest first: at most `shown` of the n records.
std::vector<size_t> undoLogLines(size_t n, size_t shown);

struct Sheet;

// The sheet's undo records, newest first, a line between those done and those undone.
void drawUndoWindowContents(Sheet const *sheet);
