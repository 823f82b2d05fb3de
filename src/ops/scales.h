#pragma once
// Scale and translation matrices: mat2.scale, mat3.scale, mat4.scale and mat4.translate; type rules,
// emitters, usage texts and kernels, defined in scales.cpp (arithmetic in transform_elems.h).
#include <span>

#include "compiler/sig_table.h"

// The signature tables, in the order tried.
std::span<SigRow const> scaleMat2SigRows();
std::span<SigRow const> scaleMat3SigRows();
std::span<SigRow const> scaleMat4SigRows();
std::span<SigRow const> translateMat4SigRows();
