#include "compiler/type_analyzer.h"

#include "compiler/compiled_sheet.h"
#include "doc/sheet_doc.h"

CellTypeAnalyzer::CellTypeAnalyzer(CompiledSheet *compiled_, uint32_t cell_, SheetEmitContext *ctx_)
    : compiled(compiled_), sheet(compiled_->sheet), cell(cell_), ctx(ctx_)
{
  localTypes.max_load_factor(1.0f);
  if (sheet && cell < sheet->cellAst.size()) root = sheet->cellAst[cell];
  result = eval(root);
  if (result.isBool()) result = typeF;
  if (result.isError()) ok = false;
}

TypeTag CellTypeAnalyzer::eval(AstNode *node)
{
  if (!node) return typeUndef;
  switch (node->t) {
#define AST_TYPE(id, name, num) \
  case AstType::id: return PK_EVAL_FN(id)(node);
#include "formula/ast_types.def"
  }
  return setError("Unknown op", node);
}

TypeTag CellTypeAnalyzer::setError(std::string const &message, AstNode const *node)
{
  if (ok) {
    errorMessage = message;
    errorPos = node ? node->substr : FormulaSubstr{};
    ok = false;
  }
  return typeError;
}

TypeTag CellTypeAnalyzer::setError()
{
  if (ok) {
    errorMessage.clear();
    errorPos = FormulaSubstr{};
    ok = false;
  }
  return typeError;
}

// Weak defaults, one per kind; a definition in an operation family's file replaces one.
#define AST_TYPE(id, name, num)                                                                          \
  __attribute__((weak)) TypeTag CellTypeAnalyzer::PK_EVAL_FN(id)(AstNode * node)                           \
  {                                                                                                      \
    return setError(std::string("Unsupported operation ") + name, node);                                 \
  }
#include "formula/ast_types.def"
