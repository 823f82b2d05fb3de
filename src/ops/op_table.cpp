// The operations' table (compiler/op_table.h): every kind of formula/ast_types.def, in kind order.
// A kind whose operation defines no type rule, emitter or usage text fails to link.
#include "compiler/op_table.h"

#include "api/api.h"

OpTable const opTable = {
    .usage =
        {
#define AST_TYPE(id, name, num) &AstHelp::PK_AST_HELP_FN(id),
#include "formula/ast_types.def"
        },
    .ops =
        {
#define AST_TYPE(id, name, num) {&CellTypeAnalyzer::PK_EVAL_FN(id), &NodeEmitter::PK_EMIT_FN(id)},
#include "formula/ast_types.def"
        },
    .bindSheetApis = &bindSheetApis,
    .apiRobotHost = &apiRobotHost,
};

UsageTextFn const (&opUsageTexts)[nAstTypes] = opTable.usage;
