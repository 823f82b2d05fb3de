#pragma once
// Rotation matrices: mat2.rot, mat3.rotx/y/z, mat4.rotx/y/z, mat4.quat and the 4x4 angle derivatives;
// type rules, emitters, usage texts and kernels, defined in rotations.cpp (arithmetic in
// transform_elems.h).
#include <span>

#include "compiler/sig_table.h"

// The signature tables, in the order tried.
std::span<SigRow const> rotMat2SigRows();
std::span<SigRow const> rotMat3XSigRows();
std::span<SigRow const> rotMat3YSigRows();
std::span<SigRow const> rotMat3ZSigRows();
std::span<SigRow const> rotMat4XSigRows();
std::span<SigRow const> rotMat4YSigRows();
std::span<SigRow const> rotMat4ZSigRows();
std::span<SigRow const> quatMat4SigRows();
std::span<SigRow const> rotMat4XderivSigRows();
std::span<SigRow const> rotMat4YderivSigRows();
std::span<SigRow const> rotMat4ZderivSigRows();
