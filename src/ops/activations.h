#pragma once
// relu, elu and lrelu: the rows of each in the order its emitter tries them; each type rule is their
// match.
#include <span>

#include "compiler/sig_table.h"

std::span<SigRow const> reluSigRows();
std::span<SigRow const> eluSigRows();
std::span<SigRow const> lreluSigRows();
