/*
 * Chooses, by a plain switch, the AST node that joins two elements of a reduction; callers must
 * handle the empty optional.
 */
#include "ops/reduce_ops.h"

#include "formula/tokenizer.h"

std::optional<AstType> reduceCombineKind(uint32_t tok)
{
  switch (tok) {
    case T_plus: return AstType::add;
    // Not associative: (8 - 3) - 2 is 3 but 8 - (3 - 2) is 7, so chaining order matters.
    case T_minus: return AstType::sub;
    case T_slash: return AstType::div;
    case T_dotslash: return AstType::compdiv;
    case T_dotminus: return AstType::compsub;
    case T_dotplus: return AstType::compadd;
    case T_dotstar: return AstType::compmul;
    case T_star: return AstType::mul;
    case T_amp: return AstType::intersection;
    case T_bar: return AstType::union_;
    case T_andand: return AstType::and_;
    case T_oror: return AstType::or_;
    case T_semicolon: return AstType::formula;
    default: return std::nullopt;
  }
}
