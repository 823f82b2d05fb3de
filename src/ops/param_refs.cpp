#include "formula/ast_help.h"

std::string AstHelp::help_paramref(AstNode *)
{
  return "Usage:\n  cellname@index -- eg foo@0";
}

std::string AstHelp::help_left(AstNode *)
{
  return "Usage:\n  <<";
}

std::string AstHelp::help_right(AstNode *)
{
  return "Usage:\n  >>";
}

std::string AstHelp::help_null(AstNode *)
{
  return "Usage:null";
}

std::string AstHelp::help_fence(AstNode *)
{
  return "Usage:fence";
}

std::string AstHelp::help_badfence(AstNode *)
{
  return "Usage:badfence";
}
