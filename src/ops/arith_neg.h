#pragma once
// Negation: unary minus.
#include <span>

#include "compiler/sig_table.h"

// The signature rows of unary minus, in the order its emitter tries them.
std::span<SigRow const> negSigRows();
