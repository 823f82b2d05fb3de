// The parser's call maker: a built-in call name turned into its node.
#include <string_view>
#include <vector>

#include "formula/builtins.h"
#include "formula/parser.h"

AstNode *FormulaParser::mkCall(AstNode *callee, std::vector<AstNode *> const &args)
{
  if (!callee || callee->t != AstType::name || !callee->data.s) return nullptr;
  auto call = lookupBuiltin(std::string_view(callee->data.s));
  if (!call) return nullptr;
  switch (call->form) {
    case BuiltinForm::plain:
      return mkAst(call->t, args, call->data);
    case BuiltinForm::fork:
      // Whatever was written between the parentheses is dropped.
      return mkAst(AstType::fork, std::vector<AstNode *>{}, astDataI(mkFork()));
    case BuiltinForm::bump:
      return mkBump(call->t, args);
    case BuiltinForm::api:
      return mkAst(AstType::api, args, astDataS(treeArena->strdup(call->rest)));
    case BuiltinForm::typeCall:
      return mkTypeCall(call->tt, call->rest, args);
  }
  return nullptr;
}
