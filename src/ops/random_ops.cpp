// Seeded random numbers of a sheet: random, randomNormal and randomNormalRun.
#include "ops/random_draws.h"

#include <string>

#include "formula/ast_help.h"

std::string AstHelp::help_random(AstNode *)
{
  return "Usage:\n"
         "  random() -- in [0, 1)\n"
         "  random(seedAdj) -- in [0, 1)";
}

std::string AstHelp::help_randomNormal(AstNode *)
{
  return "Usage:\n"
         "  randomNormal() -- mean 0, variance 1\n"
         "  randomNormal(seedAdj) -- mean 0, variance 1";
}

std::string AstHelp::help_randomNormalRun(AstNode *)
{
  return "Usage:\n"
         "  randomNormalRun() -- mean 0, variance 1. Fixed through time.\n"
         "  randomNormalRun(seedAdj) -- mean 0, variance 1. Fixed through time";
}
