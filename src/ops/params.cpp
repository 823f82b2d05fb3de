#include "formula/ast_help.h"

std::string AstHelp::help_param(AstNode *)
{
  return "Usage:\n  value~range";
}
