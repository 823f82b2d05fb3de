// The clock of a run: dt, seed, time, subtick and initial.
#include "ops/time_ops.h"

#include <string>

#include "formula/ast_help.h"

std::string AstHelp::help_dt(AstNode *)
{
  return "Usage:\n"
         "  dt -- interval between successive calculations";
}

std::string AstHelp::help_seed(AstNode *)
{
  return "Usage:\n"
         "  seed -- random seed. Use [ and ] to change seed";
}

std::string AstHelp::help_time(AstNode *)
{
  return "Usage:\n"
         "  time -- real/simulated elapsed time";
}

std::string AstHelp::help_subtick(AstNode *)
{
  return "Usage:\n"
         "  subtick(period) -- true every period ticks\n"
         "  subtick(period, phase) -- true when tick % period == phase";
}

std::string AstHelp::help_initial(AstNode *)
{
  return "Usage:\n"
         "  initial -- true for first recalculation";
}
