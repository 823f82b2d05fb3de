#pragma once
// The Forks window.

struct SheetData;
struct SheetModel;

// The forks made from the compiled sheet, each with a box that switches it on or off in the runs.
void drawForkWindowContents(SheetModel const &m, SheetData &d);
