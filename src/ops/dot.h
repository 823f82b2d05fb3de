#pragma once
// dot(a, b) of two real or two complex vectors: type rule, emitter, usage text and kernels, defined
// in dot.cpp; its arithmetic is shared with the vector forms of `*` (product_lane_elems.h).
