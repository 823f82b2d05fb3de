#pragma once
// The rows of every element-wise operation of formula/ast_types.def (`sinSigRows()`, `eluSigRows()`,
// ...), each in the order its emitter tries them; its family file defines them.
#include <span>

#include "compiler/sig_table.h"

#define AST_TYPE(id, name, num)
#define AST_ELEM_OP(name, num, family, rule, minArgs, maxArgs, usage) std::span<SigRow const> name##SigRows();
#include "formula/ast_types.def"
