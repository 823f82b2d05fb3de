#pragma once
// Kernel templates by shape, shared by the operation families; one header per shape:
//   ops/shape_elementwise.h  the element convention and the element-wise kernels and rows
//   ops/shape_scalar.h       one F or CF per lane
//   ops/shape_fixed.h        vec2 ... mat4, sizes known to the compiler
//   ops/shape_sized.h        sizes known when the sheet compiles
//   ops/shape_bcast.h        a vector or matrix over one scalar per lane
//   ops/shape_lane.h         one lane's value read and written as a whole
//   ops/shape_state.h        a step that keeps values from one step to the next
//   ops/shape_walk.h         a lane body of the kernel's own, with the zeros over inactive lanes
#include "ops/shape_bcast.h"
#include "ops/shape_fixed.h"
#include "ops/shape_lane.h"
#include "ops/shape_scalar.h"
#include "ops/shape_sized.h"
#include "ops/shape_state.h"
#include "ops/shape_walk.h"
