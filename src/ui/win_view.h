#pragma once
// The View window: the replays and seeds, the display limits and the value switches.
#include <cstdint>

#include "base/graph_colors.h"

struct SheetData;
struct SheetModel;
struct Trace;

// The colour of a replay's entry: grey without a trace; dimmed while runs are pending; when switched
// on, green, or red once a cell of the trace failed.
Rgba rerunColor(Trace const *trace, bool dim, bool highlight);
// The window's contents: the seed count, the debugging switch, the display limits, each replay with
// its seeds to choose and its switch (pushed for when the tool windows are drawn); the entry under
// the pointer is noted in input.hoveredRerun. The "Live" button (a sheet that can drive a robot)
// asks for the live run to start or stop after the frame.
void drawRerunsWindowContents(SheetModel const &m, SheetData &d);

// The seed counts the "Seeds" field accepts.
inline constexpr int32_t minSeeds = 1, maxSeeds = 1000;
// The seed count after the field was given `typed`: typed when within minSeeds..maxSeeds, else the
// last valid count.
int32_t seedsFieldValue(int32_t typed, int32_t previous);
