#pragma once
// dot(a, b) of two real or two complex vectors: type rule, emitter, usage text and kernels, defined
// in dot.cpp; its arithmetic is shared with the vector forms of `*` (product_lane_elems.h).
#include <span>

#include "compiler/sig_table.h"

// The signature table, in the order tried.
std::span<SigRow const> dotSigRows();
