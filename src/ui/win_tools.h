#pragma once
// The tool windows over the sheet view.
#include <memory>
#include <vector>

struct SheetData;
struct SheetModel;

// The file windows (a file chosen loads after the frame, Save As saves, a keyframe chosen is glided
// to), then the open tool windows stacked down the left edge (Pages, View, Forks, Undo Log, Help),
// the Debug and the API window. Their edits are pushed for when the tool windows are drawn.
void drawToolWindows(SheetModel const &m, SheetData &d);
