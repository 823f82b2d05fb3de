#pragma once
// The geometric drawings of drawing values (lines, polylines, splines, rectangles, disks, tubes,
// arrows, arc arrows, text, solids, spheres, axis arrows, epicycles): the drawOpFinal overloads of
// DrawTraceAccum, and the pieces of them that need no draw list.
#include <vector>

#include "render/g8_math.h"
#include "runtime/draw_op_handle.h"

// The points a spline record draws, before the position transform: an interpolating B-spline of
// degree min(3, points - 1) with chord-length parameters through the control points (repeated
// points once), sampled at u = i / 64 for i = 0 .. 64. Empty when it has fewer than 2 distinct
// points, 3 rows is not its shape, or a point is not finite.
std::vector<vec3> splineSamples(DrawMatView const &controlPoints);

// The side vectors of an arrow along D (through the transform): e1 = D x z (D x y when that is too
// short), e2 = D x e1, both of unit length, each times the head size. False when D is too short for both.
bool arrowSides(vec3 const &D, vec3 &side1, vec3 &side2);
