// Exponential (real and complex), natural and base-10 logarithms, each with a gradient.
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "ops/elemfn_rows.h"

using namespace elemfn;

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

AstNode *firstChild(AstNode *node)
{
  return node->nch > 0 ? node->ch[0] : nullptr;
}

constexpr auto every = LanePolicy::every;

} // namespace

TypeTag CellTypeAnalyzer::eval_exp(AstNode *node)
{
  return eval(firstChild(node)).isCF() ? typeCF : typeF;
}
TypeTag CellTypeAnalyzer::eval_log(AstNode *)
{
  return typeF;
}
TypeTag CellTypeAnalyzer::eval_log10(AstNode *)
{
  return typeF;
}

ValSuite NodeEmitter::emit_exp()
{
  static std::vector<SigRow> const rows = {
    pRow<every, Call<ExpOp>, CallGrad<ExpOp>, float, float>({typeF}, typeF),
    pRow<every, Call<ExpOp>, CallGrad<ExpOp>, Cf, Cf>({typeCF}, typeCF),
  };
  return runSigTable(*this, rows);
}
ValSuite NodeEmitter::emit_log()
{
  static std::vector<SigRow> const rows = {pRow<every, Call<LogOp>, CallGrad<LogOp>, float, float>({typeF}, typeF)};
  return runSigTable(*this, rows);
}
ValSuite NodeEmitter::emit_log10()
{
  static std::vector<SigRow> const rows = {
    pRow<every, Call<Log10Op>, CallGrad<Log10Op>, float, float>({typeF}, typeF)};
  return runSigTable(*this, rows);
}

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
