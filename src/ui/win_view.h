#pragma once
// The View window's seed count field.
#include <cstdint>

// The seed counts the "Seeds" field accepts.
inline constexpr int32_t minSeeds = 1, maxSeeds = 1000;
// The seed count after the field was given `typed`: typed when within minSeeds..maxSeeds, else the
// last valid count.
int32_t seedsFieldValue(int32_t typed, int32_t previous);
