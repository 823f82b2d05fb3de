#pragma once
// The operators a reduction may chain its elements with.
#include <cstdint>
#include <optional>

#include "formula/ast.h"

// The node kind that combines two elements for the operator token `tok` written after "reduce";
// nothing for an operator reductions do not handle.
std::optional<AstType> reduceCombineKind(uint32_t tok);
