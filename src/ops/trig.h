#pragma once
// Trigonometric and hyperbolic functions, angle normalisation and atan2: the rows of each in the order
// its emitter tries them; each type rule is their match.
#include <span>

#include "compiler/sig_table.h"

std::span<SigRow const> sinSigRows();
std::span<SigRow const> cosSigRows();
std::span<SigRow const> tanSigRows();
std::span<SigRow const> sinhSigRows();
std::span<SigRow const> coshSigRows();
std::span<SigRow const> tanhSigRows();
std::span<SigRow const> normangleSigRows();
std::span<SigRow const> normangle2SigRows();
std::span<SigRow const> atan2SigRows();
