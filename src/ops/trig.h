#pragma once
// atan2: its rows in the order its emitter tries them; its type rule is their match. The rows of the
// trigonometric and hyperbolic functions and of angle normalisation are in ops/elem_table.h.
#include <span>

#include "compiler/sig_table.h"

std::span<SigRow const> atan2SigRows();
