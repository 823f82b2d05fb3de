#pragma once
// The element-wise operations' rows of formula/ast_types.def with their signature rows, for the tests
// that walk every operation of the table.
#include <span>
#include <string_view>

#include "formula/ast.h"
#include "ops/elem_table.h"

namespace elemops {

// One row of the table.
struct ElemOp {
  AstType t;
  std::string_view name;
  // The family file, src/ops/<family>.cpp.
  std::string_view family;
  uint32_t minArgs, maxArgs;
  std::span<SigRow const> (*rows)();
};

inline constexpr ElemOp table[] = {
#define AST_TYPE(id, name, num)
#define AST_ELEM_OP(name, num, family, rule, minArgs, maxArgs, usage) \
  {AstType::name, #name, #family, minArgs, maxArgs, name##SigRows},
#include "formula/ast_types.def"
};

// The table's row named `name`, or null.
inline ElemOp const *find(std::string_view name)
{
  for (ElemOp const &op : table)
    if (op.name == name) return &op;
  return nullptr;
}

} // namespace elemops
