// The type rules and emitters of the element-wise operations whose rows say `tabled`: the type rule is
// the match of the operation's rows, the emitter runs them.
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "ops/elem_table.h"
#include "ops/shape_common.h"

#define ELEM_RULE_tabled(name) KSHAPE_TABLED_OP(name)
#define ELEM_RULE_own(name)
#define AST_TYPE(id, name, num)
#define AST_ELEM_OP(name, num, family, rule, minArgs, maxArgs, usage) ELEM_RULE_##rule(name)
#include "formula/ast_types.def"
#undef ELEM_RULE_tabled
#undef ELEM_RULE_own
