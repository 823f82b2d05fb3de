#pragma once
// Component-wise multiplication: .*.
#include <span>

#include "runtime/sig_table.h"

// The signature rows of .*, in the order its emitter tries them.
std::span<SigRow const> compmulSigRows();
