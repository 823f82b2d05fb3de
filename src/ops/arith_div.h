#pragma once
// Division: / and ./.
#include <span>

#include "compiler/sig_table.h"

// The signature rows of /, in the order its emitter tries them.
std::span<SigRow const> divSigRows();
// The signature rows of ./, in the order its emitter tries them.
std::span<SigRow const> compdivSigRows();
