#pragma once
// Subtraction: - and .-, one table of signatures.
#include <span>

#include "compiler/sig_table.h"

// The signature rows of - and .-, in the order their emitters try them.
std::span<SigRow const> subSigRows();
