#pragma once
// mat4 times a drawing or a video frame: the two transform forms of `*`, defined in mul_transform.cpp.
#include <vector>

struct Arena;
struct DrawOpHandle;
struct SigRow;
struct VideoFrame;

// A transform record (kind 2) holding the column-major 4x4 matrix m and the drawing `content` (its
// options included), placed in `arena`; the handle to it carries no options.
DrawOpHandle transformDrawing(Arena &arena, float const *m, DrawOpHandle const &content);
// A copy of f whose orientation is m (column-major 4x4) times f's orientation.
VideoFrame transformFrame(float const *m, VideoFrame const &f);

// Appends the transform forms, each folded when constant, then in the pad.
void appendTransformRows(std::vector<SigRow> &rows);
