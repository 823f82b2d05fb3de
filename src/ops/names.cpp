#include "formula/ast_help.h"

std::string AstHelp::help_assign(AstNode *)
{
  return "Usage:\n  A = B -- create a binding within this formula";
}

std::string AstHelp::help_name(AstNode *node)
{
  if (!node || node->t != AstType::name || !node->data.s) return "";
  return helpByName(node->data.s).value_or("");
}
