#pragma once
// The unit im: its rows; its type rule is their match. The rows of real, imag, arg, conj and polar are
// declared in ops/elem_table.h.
#include <span>

#include "compiler/sig_table.h"

std::span<SigRow const> imSigRows();
