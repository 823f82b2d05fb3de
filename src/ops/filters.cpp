// Filters that keep the previous step's values: lpfilter1, clampslew, lpfilter2, vel and lookahead.
#include "ops/filters.h"

#include <string>

#include "formula/ast_help.h"

std::string AstHelp::help_lpfilter1(AstNode *)
{
  return "Usage:\n"
         "  lpfilter1(period ∊ F, input ∊ F|CF)\n"
         "  lpfilter1(period ∊ F, input ∊ vec2|3|4)\n"
         "  lpfilter1(period ∊ F, input ∊ mat2|3|4)";
}

std::string AstHelp::help_clampslew(AstNode *)
{
  return "Usage:\n"
         "  clampslew(input ∊ F, ratelo ∊ F, ratehi ∊ F)";
}

std::string AstHelp::help_lpfilter2(AstNode *)
{
  return "Usage:\n"
         "  lpfilter2(period ∊ F, q ∊ F, input ∊ F|CF|vec|mat)";
}

std::string AstHelp::help_vel(AstNode *)
{
  return "Usage:\n"
         "  vel(F|CF|vec|mat)";
}

std::string AstHelp::help_lookahead(AstNode *)
{
  return "Usage:\n"
         "  lookahead(period ∊ F, input ∊ F|CF|vecN|matN)";
}
