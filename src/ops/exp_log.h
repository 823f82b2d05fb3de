#pragma once
// The exponential and the logarithms: the rows of each in the order its emitter tries them; each type
// rule is their match.
#include <span>

#include "compiler/sig_table.h"

std::span<SigRow const> expSigRows();
std::span<SigRow const> logSigRows();
std::span<SigRow const> log10SigRows();
