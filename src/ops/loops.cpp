#include "formula/ast_help.h"

std::string AstHelp::help_forloop(AstNode *)
{
  return "Usage:\n  for i in range(N) { expr [; expr]* }";
}

std::string AstHelp::help_reduce(AstNode *)
{
  return "Usage:\n  reduce op(expr for var in range(...)) -- op is +, -, *, |, etc.";
}
