#include "ops/forks.h"

#include <cmath>
#include <string>

#include "base/window_fn.h"
#include "formula/ast_help.h"
#include "sim/param_suite.h"

float bumpAt(float time, float start, float duration)
{
  float u = (time - start) / duration;
  if (std::isnan(u)) return 1.0f;
  return float(tukeyWindow(double(u), 0.5));
}

bool bumpParamWindow(ParamSuite const *suite, uint32_t p, float &start, float &duration)
{
  if (!suite || p >= suite->values.size()) return false;
  Eigen::MatrixXf const &v = suite->values[p];
  if (v.rows() != 2 || v.cols() != 1) return false;
  start = v(0, 0);
  duration = v(1, 0);
  return true;
}

std::string AstHelp::help_fork(AstNode *)
{
  return "Usage:\n"
         "  fork -- 1 in one alternate universe, 0 in others";
}

std::string AstHelp::help_bumpTukey(AstNode *)
{
  return "Usage:\n"
         "  bumpTukey(start, duration) -- Tukey window function";
}
