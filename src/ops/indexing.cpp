#include "formula/ast_help.h"

std::string AstHelp::help_index(AstNode *)
{
  return "Usage:\n  value[-dt]\n  value[relative time] -- should be negative to respect causality";
}
