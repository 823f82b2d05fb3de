/*
 * Converts time offsets into step counts by dividing by dt, leaving the relative-time rounding and
 * clamping to CpuState.
 */
#include "ops/time_steps.h"

#include "runtime/cpu_state.h"

#include <cmath>

bool isPrevStepIndex(float c, float dt)
{
  float q = c / dt;
  // Quotients from -0.5 down to just above -1.5 qualify, since halves round away from zero.
  return std::round(q) == -1.0f;
}

static_assert(maxStepOffset == CpuState::maxRelStepOffset, "one clamp for every relative-time look-up");

int64_t relTimeStepOffset(float delta, float dt) { return CpuState::relStepOffset(delta, dt); }
