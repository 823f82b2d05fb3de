#pragma once
// step, smoothstep, lerp, easein and easeout: the rows of each in the order its emitter tries them; each
// type rule is their match.
#include <span>

#include "compiler/sig_table.h"

std::span<SigRow const> stepSigRows();
std::span<SigRow const> smoothstepSigRows();
std::span<SigRow const> lerpSigRows();
std::span<SigRow const> easeinSigRows();
std::span<SigRow const> easeoutSigRows();
