#pragma once
// Component-wise multiplication: .*.
#include <span>

#include "compiler/sig_table.h"

// The signature rows of .*, in the order its emitter tries them.
std::span<SigRow const> compmulSigRows();
