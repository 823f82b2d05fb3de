#include "formula/ast_help.h"
#include "runtime/type_tag.h"

std::string AstHelp::help_reshape(AstNode *node)
{
  TypeTag t = node ? node->data.tt : typeUndef;
  return "\n  " + typeName(t) + "(matrix or vector with same number of elements) -- reshape. Matrices are column-major.";
}
