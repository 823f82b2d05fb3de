#pragma once
// The Pages window.
#include <vector>

struct Sheet;

// The sheet's pages, each with a box that shows or hides its cells (grown to one flag per page).
void drawPagesWindowContents(Sheet const *sheet, std::vector<bool> &pageVisible);
