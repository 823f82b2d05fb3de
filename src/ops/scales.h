#pragma once
// Scale and translation matrices: mat2.scale, mat3.scale, mat4.scale and mat4.translate; type rules,
// emitters, usage texts and kernels, defined in scales.cpp (arithmetic in transform_elems.h).
