#pragma once
// What the tool windows compute besides drawing: the API slot marks, the "Seeds" field's limits and
// the records the Undo Log shows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/api.h"

// The mark of a slot's direction: "." none, ">" sensor or monitor, "<" actuator, "?" otherwise.
char const *apiDirectionLabel(ApiDirection d);

// The seed counts the "Seeds" field accepts.
inline constexpr int32_t minSeeds = 1, maxSeeds = 1000;
// The seed count after the field was given `typed`: typed when within minSeeds..maxSeeds, else the
// last valid count.
int32_t seedsFieldValue(int32_t typed, int32_t previous);

// The undo-log indexes shown, newest first: at most `shown` of the n records.
std::vector<size_t> undoLogLines(size_t n, size_t shown);
