#pragma once
// The Forks window.

struct RerunSet;
struct Sheet;

// The forks made from the compiled sheet, each with a box that switches it on or off in the runs.
void drawForkWindowContents(Sheet const *sheet, RerunSet *rerunSet);
