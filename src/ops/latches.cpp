// Operations whose state is their own previous result: hysteresis, roundhyst, srlatch, latch,
// integrate and duration.
#include "ops/latches.h"

#include <string>

#include "formula/ast_help.h"

std::string AstHelp::help_hysteresis(AstNode *)
{
  return "Usage:\n"
         "  hysteresis(F)";
}

std::string AstHelp::help_roundhyst(AstNode *)
{
  return "Usage:\n"
         "  roundhyst(input ∊ F)\n"
         "  roundhyst(input ∊ F, thresh ∊ F)";
}

std::string AstHelp::help_srlatch(AstNode *)
{
  return "Usage:\n"
         "  srlatch(set ∊ bool)\n"
         "  srlatch(set ∊ bool, reset ∊ bool)";
}

std::string AstHelp::help_latch(AstNode *)
{
  return "Usage:\n"
         "  latch(a ∊ any, b ∊ F) -- a if b, otherwise previous value";
}

std::string AstHelp::help_integrate(AstNode *)
{
  return "Usage:\n"
         "  integrate(x ∊ F)\n"
         "  integrate(x ∊ F, reset ∊ F) -- set to 0 if reset\n"
         "  integrate(x ∊ F, reset ∊ F, lo ∊ F, hi ∊ F) -- add windup protection between lo and hi";
}

std::string AstHelp::help_duration(AstNode *)
{
  return "Usage:\n"
         "  duration(a ∊ bool) -- how long a has been continuously true for";
}
