#pragma once
// The steps of the time scale.
#include <cstdint>

// The next time scale down and up: 1, 2, 5, 10, 20, 50, ...; down stops at 1, up at 1000000.
int32_t timeScaleDown(int32_t magnify);
int32_t timeScaleUp(int32_t magnify);

struct SheetData;
struct SheetModel;

// The time cursor of this frame: the box's input in every mode; while navigating with a trace on
// show, the play and cursor keys, playback at the rate, and the fork keys Option+0 to 9 (pushed for
// when the handler returns).
void ctlScrub(SheetModel const &m, SheetData &d);
