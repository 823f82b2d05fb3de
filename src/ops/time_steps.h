#pragma once
// Step arithmetic of time indexing: which constant offsets mean the previous step, and how many
// steps a relative time reaches back.
#include <cstdint>

// Largest step offset a relative time gives either way; longer reaches are clamped to it.
inline constexpr int64_t maxStepOffset = int64_t(1) << 53;

// True when c / dt (single precision), rounded to nearest with halves away from zero, is -1.
bool isPrevStepIndex(float c, float dt);

// floor(delta / dt) as a step offset (single precision quotient). A quotient within a few ulps of
// an integer counts as that integer; infinities and huge quotients are clamped to +-maxStepOffset.
// delta must not be NaN.
int64_t relTimeStepOffset(float delta, float dt);
