#pragma once
// Absolute value, sign, rounding, minimum, maximum and clamp: the rows of each in the order its emitter
// tries them; each type rule is their match.
#include <span>

#include "compiler/sig_table.h"

std::span<SigRow const> absSigRows();
std::span<SigRow const> signSigRows();
std::span<SigRow const> floorSigRows();
std::span<SigRow const> ceilSigRows();
std::span<SigRow const> roundSigRows();
std::span<SigRow const> fractSigRows();
std::span<SigRow const> maxSigRows();
std::span<SigRow const> minSigRows();
std::span<SigRow const> clampSigRows();
