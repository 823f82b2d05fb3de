#pragma once
// Rotation matrices: mat2.rot, mat3.rotx/y/z, mat4.rotx/y/z, mat4.quat and the 4x4 angle derivatives;
// type rules, emitters, usage texts and kernels, defined in rotations.cpp (arithmetic in
// transform_elems.h).
