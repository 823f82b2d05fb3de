#pragma once
// real, imag, arg, conj, polar and im: the rows of each in the order its emitter tries them; each type
// rule is their match.
#include <span>

#include "compiler/sig_table.h"

std::span<SigRow const> realSigRows();
std::span<SigRow const> imagSigRows();
std::span<SigRow const> argSigRows();
std::span<SigRow const> conjSigRows();
std::span<SigRow const> polarSigRows();
std::span<SigRow const> imSigRows();
