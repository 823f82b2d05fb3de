#pragma once
// Member-function names of the per-kind type rules and emitters, from the kind list's enumerators.
//
// Kinds whose enumerator carries a trailing "_" (C++ keywords: not_, and_, or_, union_, switch_) get
// the printed name: eval_not, emit_not, and so on.
#define PK_OP_FN_SEL(...) PK_OP_FN_SECOND(__VA_ARGS__, ~)
#define PK_OP_FN_SECOND(a, b, ...) b

// The type rule of a kind's enumerator: eval_<printed name>.
#define PK_EVAL_FN(id) PK_OP_FN_SEL(PK_EVAL_RENAMED_##id, eval_##id)
#define PK_EVAL_RENAMED_not_ ~, eval_not
#define PK_EVAL_RENAMED_and_ ~, eval_and
#define PK_EVAL_RENAMED_or_ ~, eval_or
#define PK_EVAL_RENAMED_union_ ~, eval_union
#define PK_EVAL_RENAMED_switch_ ~, eval_switch

// The emitter of a kind's enumerator: emit_<printed name>.
#define PK_EMIT_FN(id) PK_OP_FN_SEL(PK_EMIT_RENAMED_##id, emit_##id)
#define PK_EMIT_RENAMED_not_ ~, emit_not
#define PK_EMIT_RENAMED_and_ ~, emit_and
#define PK_EMIT_RENAMED_or_ ~, emit_or
#define PK_EMIT_RENAMED_union_ ~, emit_union
#define PK_EMIT_RENAMED_switch_ ~, emit_switch
