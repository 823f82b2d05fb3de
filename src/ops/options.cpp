#include "formula/ast_help.h"

std::string AstHelp::help_assoc(AstNode *)
{
  return "Usage:\n  {option=value, ...}";
}

std::string AstHelp::help_with(AstNode *)
{
  return "Usage:\n  expr{option=value, ...}";
}

std::string AstHelp::help_api(AstNode *)
{
  return "Usage:\n  api.type(){attr=value...}";
}
