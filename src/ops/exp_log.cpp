// Exponential (real and complex), natural and base-10 logarithms, each with a gradient.
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "ops/exp_log.h"
#include "ops/kernel_shapes.h"

using namespace kshape;

namespace {


struct ExpOp {
  static float f(float x) { return std::exp(x); }
  static Cf f(Cf z) { return std::exp(z); }
  static void g(float dy, float y, float, float &dx) { dx += y * dy; }
  static void g(Cf dy, Cf y, Cf, Cf &dz) { dz += dy * y; }
};
struct LogOp {
  static float f(float x) { return std::log(x); }
  static void g(float dy, float, float x, float &dx) { dx += dy / x; }
};
struct Log10Op {
  static float f(float x) { return log10f(x); }
  static void g(float dy, float, float x, float &dx) { dx += dy / x / 2.3025851f; }
};

} // namespace

std::span<SigRow const> expSigRows()
{
  static std::vector<SigRow> const rows = {
    elemPadRow<ExpOp, EveryScalar, true, float, float>({typeF}, typeF),
    elemPadRow<ExpOp, EveryScalar, true, Cf, Cf>({typeCF}, typeCF),
  };
  return rows;
}
std::span<SigRow const> logSigRows()
{
  static std::vector<SigRow> const rows = {elemPadRow<LogOp, EveryScalar, true, float, float>({typeF}, typeF)};
  return rows;
}
std::span<SigRow const> log10SigRows()
{
  static std::vector<SigRow> const rows = {elemPadRow<Log10Op, EveryScalar, true, float, float>({typeF}, typeF)};
  return rows;
}

KSHAPE_TABLED_OP(exp)
KSHAPE_TABLED_OP(log)
KSHAPE_TABLED_OP(log10)

std::string AstHelp::help_exp(AstNode *)
{
  return "Usage:\n  exp(F)";
}
std::string AstHelp::help_log(AstNode *)
{
  return "Usage:\n  log(F)";
}
std::string AstHelp::help_log10(AstNode *)
{
  return "Usage:\n  log10(F)";
}
