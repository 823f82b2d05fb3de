// Operations whose state is their own previous result: hysteresis, roundhyst, srlatch, latch,
// integrate and duration.
#include "ops/latches.h"

#include <string>

#include "formula/ast_help.h"
#include "ops/kernel_shapes.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"

namespace {

using kshape::StepLane;
using kshape::stateRow;

// Writes y as the kept value and the result.
template <int NA, int K>
void keepAndPut(StepLane<NA, K> const &L, uint32_t c, float y)
{
  L.keep(0, c, y);
  L.put(c, y);
}

// The previous result shifts the threshold: after 1 the output drops only when x is below −0.5,
// and after −1 it rises again only from x = 0.5. In a fresh run, where the kept value is 0, the
// threshold is 0.
struct HysteresisOp {
  template <int NA, int K>
  void operator()(StepLane<NA, K> const &L) const
  {
    keepAndPut(L, 0, hysteresisStep(L.arg(0), L.was(0, 0)));
  }
};

// roundhyst(input[, thresh]).
struct RoundhystOp {
  template <int NA, int K>
  void operator()(StepLane<NA, K> const &L) const
  {
    // NA − 1 is index 1 with two arguments and falls back to 0 with one, so the index stays in
    // range in both instantiations. The output moves at most one unit a step: from 0 with no
    // thresh, an input of 3 is reached after three steps. With thresh 0.1 the output goes from 0
    // to 1 above 0.6 and returns only below 0.4.
    keepAndPut(L, 0, roundhystStep(L.arg(0), NA > 1 ? L.arg(NA - 1) : 0.0f, L.was(0, 0)));
  }
};

// srlatch(set[, reset]).
struct SrlatchOp {
  template <int NA, int K>
  void operator()(StepLane<NA, K> const &L) const
  {
    // Reset wins when both flags are true. Without a reset argument nothing clears the latch, so
    // one true set holds it for the rest of the run.
    bool y = srlatchStep(L.flag(0), NA > 1 && L.flag(NA - 1), L.wasFlag(0));
    L.keepFlag(0, y);
    L.putFlag(y);
  }
};

// latch(a, b): every component of a while b is non-zero, else the kept value.
struct LatchOp {
  template <int NA, int K>
  void operator()(StepLane<NA, K> const &L) const
  {
    // One b decides for the whole lane, so the components are replaced together or held together
    // and never mix two steps.
    float b = L.arg(1);
    for (uint32_t c = 0; c < L.n; c++) keepAndPut(L, c, latchStep(L.arg(0, c), b, L.was(0, c)));
  }
};

// integrate(x), integrate(x, reset) and integrate(x, reset, lo, hi) over F, the reset a bool.
struct IntegrateOp {
  template <int NA, int K>
  void operator()(StepLane<NA, K> const &L) const
  {
    // A reset drops this step's x as well as the kept sum.
    float v = NA > 1 && L.flag(1) ? 0.0f : integrateStep(L.arg(0), L.dt, L.was(0, 0));
    // The clamp comes after the reset, so with lo = 1 a reset gives 1, not 0. The clamped value is
    // the one kept, so the sum cannot build up beyond the limits: held at hi = 1 with dt = 0.1, an
    // x of −1 gives 0.9 on the very next step. The test is made at compile time because only the
    // four-argument form has arguments 2 and 3.
    if constexpr (NA == 4) v = integrateClamp(v, L.arg(2), L.arg(3));
    keepAndPut(L, 0, v);
  }
};

// integrate(x) and integrate(x, reset) over real vectors and matrices, the reset an F above 0.5.
struct IntegrateMatOp {
  template <int NA, int K>
  void operator()(StepLane<NA, K> const &L) const
  {
    // The reset is read once per lane and applies to all its components.
    bool clear = NA > 1 && integrateVectorReset(L.arg(NA - 1));
    for (uint32_t c = 0; c < L.n; c++) keepAndPut(L, c, clear ? 0.0f : integrateStep(L.arg(0, c), L.dt, L.was(0, c)));
  }
};

struct DurationOp {
  template <int NA, int K>
  void operator()(StepLane<NA, K> const &L) const
  {
    // The first true step already counts dt: with dt = 0.1, the inputs true, true, false, true
    // give 0.1, 0.2, 0, 0.1.
    keepAndPut(L, 0, durationStep(L.flag(0), L.dt, L.was(0, 0)));
  }
};

// Types every argument; the type of the first, undefined when there is none.
TypeTag typeOfFirst(CellTypeAnalyzer &ta, AstNode *node)
{
  TypeTag ret = typeUndef;
  // The loop goes on past the first argument so that the later ones are typed too, although their
  // types do not affect the result.
  for (int32_t j = 0; j < node->nch; j++) {
    TypeTag t = ta.eval(node->ch[j]);
    if (j == 0) ret = t;
  }
  return ret;
}

// Types every argument and gives the fixed type t.
TypeTag typeFixed(CellTypeAnalyzer &ta, AstNode *node, TypeTag t)
{
  for (int32_t j = 0; j < node->nch; j++) ta.eval(node->ch[j]);
  return t;
}

} // namespace

TypeTag CellTypeAnalyzer::eval_hysteresis(AstNode *node)
{
  return typeFixed(*this, node, typeF);
}

TypeTag CellTypeAnalyzer::eval_roundhyst(AstNode *node)
{
  return typeFixed(*this, node, typeF);
}

TypeTag CellTypeAnalyzer::eval_srlatch(AstNode *node)
{
  return typeFixed(*this, node, typeBool);
}

TypeTag CellTypeAnalyzer::eval_latch(AstNode *node)
{
  // The result is either a or an earlier a, so it has the type of a.
  return typeOfFirst(*this, node);
}

TypeTag CellTypeAnalyzer::eval_integrate(AstNode *node)
{
  return typeOfFirst(*this, node);
}

TypeTag CellTypeAnalyzer::eval_duration(AstNode *node)
{
  return typeFixed(*this, node, typeF);
}

ValSuite NodeEmitter::emit_hysteresis()
{
  static SigRow const rows[] = {stateRow<HysteresisOp, 1, 1, -1, 1>({typeF}, typeF)};
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_roundhyst()
{
  // The last template argument is the number of operands and must equal the length of the type
  // list, since the step reads it as NA to decide whether the optional operand exists.
  static SigRow const rows[] = {
    stateRow<RoundhystOp, 1, 1, -1, 2>({typeF, typeF}, typeF),
    stateRow<RoundhystOp, 1, 1, -1, 1>({typeF}, typeF),
  };
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_srlatch()
{
  static SigRow const rows[] = {
    stateRow<SrlatchOp, 1, 1, -1, 1>({typeBool}, typeBool),
    stateRow<SrlatchOp, 1, 1, -1, 2>({typeBool, typeBool}, typeBool),
  };
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_latch()
{
  static SigRow const rows[] = {
    stateRow<LatchOp, 1, 1, -1, 2>({typeF, typeF}, typeF),
    stateRow<LatchOp, 1, 0, 0, 2>({typeAnyMat, typeF}),
  };
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_integrate()
{
  // The scalar rows take reset as a bool, which IntegrateOp reads as a flag; the matrix row takes
  // it as an F, which IntegrateMatOp compares with 0.5. Limits exist only for the scalar form and
  // only as a pair, as no row has three operands.
  static SigRow const rows[] = {
    stateRow<IntegrateOp, 1, 1, -1, 1>({typeF}, typeF),
    stateRow<IntegrateOp, 1, 1, -1, 2>({typeF, typeBool}, typeF),
    stateRow<IntegrateOp, 1, 1, -1, 4>({typeF, typeBool, typeF, typeF}, typeF),
    stateRow<IntegrateMatOp, 1, 0, 0, 1>({typeAnyMat}),
    stateRow<IntegrateMatOp, 1, 0, 0, 2>({typeAnyMat, typeF}),
  };
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_duration()
{
  static SigRow const rows[] = {stateRow<DurationOp, 1, 1, -1, 1>({typeBool}, typeF)};
  return runSigTable(*this, rows);
}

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
