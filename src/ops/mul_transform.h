#pragma once
// mat4 times a drawing or a video frame: the two transform forms of `*`, defined in mul_transform.cpp.
#include <vector>

struct SigRow;

// Appends the transform forms, each folded when constant, then in the pad.
void appendTransformRows(std::vector<SigRow> &rows);
