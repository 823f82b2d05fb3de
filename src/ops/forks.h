#pragma once
// Per-lane values of fork and bump.
#include <cstdint>

struct ParamSuite;

// fork in a lane: 1 when the lane runs the alternate universe of this fork, else 0 (also for a lane
// that runs none, fork index −1).
inline float forkValue(int32_t laneFork, uint32_t nodeFork)
{
  return laneFork >= 0 && uint32_t(laneFork) == nodeFork ? 1.0f : 0.0f;
}

// bump at `time`: the Tukey window of taper 0.5 at u = (time − start) / duration, in double precision
// from the single-precision u; a NaN u (time == start with duration 0) gives 1.
float bumpAt(float time, float start, float duration);

// The start and duration a bump parameter holds in a lane's suite, read without throwing and without
// touching the sheet, which the main thread may be editing while a run of an older compiled sheet
// executes: false, and nothing read, when the suite is null, the index lies beyond it, or its value is
// not a two-element column (empty, released or re-typed).
bool bumpParamWindow(ParamSuite const *suite, uint32_t p, float &start, float &duration);
