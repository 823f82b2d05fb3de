#pragma once
// The window functions: the rows of each in the order its emitter tries them; each type rule is their
// match.
#include <span>

#include "compiler/sig_table.h"

std::span<SigRow const> lanczosWindowSigRows();
std::span<SigRow const> rectangularWindowSigRows();
std::span<SigRow const> nuttallWindowSigRows();
std::span<SigRow const> tukeyWindowSigRows();
