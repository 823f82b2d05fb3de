// step, smoothstep, lerp, easein and easeout; none has a gradient.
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

// A NaN fails the comparison and gives 1.
struct StepOp {
  static float f(float threshold, float value) { return threshold > value ? 0.0f : 1.0f; }
};
struct SmoothstepOp {
  static float f(float t0, float t1, float value)
  {
    float d = (value - t0) / (t1 - t0);
    float c = d > 1.0f ? 1.0f : d;
    if (d < 0.0f) c = 0.0f;
    return (c * c) * std::fma(c, -2.0f, 3.0f);
  }
};
// v0 + t (v1 - v0); the F form is one fused multiply-add, the others round the product first.
struct LerpF {
  static float f(float v0, float v1, float t) { return std::fma(t, v1 - v0, v0); }
};
struct LerpEach {
  static float f(float v0, float v1, float t) { return v0 + t * (v1 - v0); }
};
struct LerpCx {
  static Cf f(Cf v0, Cf v1, float t) { return Cf(LerpEach::f(v0.real(), v1.real(), t), LerpEach::f(v0.imag(), v1.imag(), t)); }
};
// The single-precision pi; x * pi rounded before cosf.
struct EaseinOp {
  static float f(float x)
  {
    if (x <= 0.0f) return 0.0f;
    if (x >= 1.0f) return 1.0f;
    float a = x * 3.14159274f;
    return (1.0f - cosf(a)) * 0.5f;
  }
};
struct EaseoutOp {
  static float f(float x) { return 1.0f - EaseinOp::f(x); }
};

constexpr auto zeroed = LanePolicy::activeZero;

AstNode *firstChild(AstNode *node)
{
  return node->nch > 0 ? node->ch[0] : nullptr;
}

template <class Op>
std::vector<SigRow> easeRows()
{
  return {cRow<Call<Op>, float, float>({typeF}, typeF), pRow<zeroed, Call<Op>, NoGrad, float, float>({typeF}, typeF)};
}

} // namespace

TypeTag CellTypeAnalyzer::eval_step(AstNode *node)
{
  return eval(firstChild(node));
}
TypeTag CellTypeAnalyzer::eval_smoothstep(AstNode *node)
{
  return eval(firstChild(node));
}
// The first endpoint's type, except that an F (or bool) beside a CF second endpoint is emitted as CF.
TypeTag CellTypeAnalyzer::eval_lerp(AstNode *node)
{
  TypeTag t = eval(firstChild(node));
  if ((t.isF() || t.isBool()) && node->nch > 1 && eval(node->ch[1]).isCF()) return typeCF;
  return t;
}
TypeTag CellTypeAnalyzer::eval_easein(AstNode *)
{
  return typeF;
}
TypeTag CellTypeAnalyzer::eval_easeout(AstNode *)
{
  return typeF;
}

ValSuite NodeEmitter::emit_step()
{
  static std::vector<SigRow> const rows = {
    cRow<Call<StepOp>, float, float, float>({typeF, typeF}, typeF),
    pRow<zeroed, Call<StepOp>, NoGrad, float, float, float>({typeF, typeF}, typeF),
  };
  return runSigTable(*this, rows);
}
ValSuite NodeEmitter::emit_smoothstep()
{
  static std::vector<SigRow> const rows = {
    pRow<zeroed, Call<SmoothstepOp>, NoGrad, float, float, float, float>({typeF, typeF, typeF}, typeF)};
  return runSigTable(*this, rows);
}
ValSuite NodeEmitter::emit_lerp()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    v.push_back(pRow<zeroed, Call<LerpF>, NoGrad, float, float, float, float>({typeF, typeF, typeF}, typeF));
    v.push_back(pRow<zeroed, Call<LerpCx>, NoGrad, Cf, Cf, Cf, float>({typeCF, typeCF, typeF}, typeCF));
    auto fixed = [&]<class T>(TypeTag t) {
      v.push_back(pRow<zeroed, Each<LerpEach>, NoGrad, T, T, T, float>({t, t, typeF}, t));
    };
    fixed.template operator()<V<2>>(typeVec2);
    fixed.template operator()<V<3>>(typeVec3);
    fixed.template operator()<V<4>>(typeVec4);
    fixed.template operator()<M<2>>(typeMat2);
    fixed.template operator()<M<3>>(typeMat3);
    fixed.template operator()<M<4>>(typeMat4);
    v.push_back(withSizes(pRow<zeroed, EachMat<LerpEach>, NoGrad, MatLane, MatLane, MatLane, float>(
                            {typeAnyMat, typeAnyMat, typeF}, typeUndef),
                          sameArgTypes, firstArgType));
    return v;
  }();
  return runSigTable(*this, rows);
}
ValSuite NodeEmitter::emit_easein()
{
  static std::vector<SigRow> const rows = easeRows<EaseinOp>();
  return runSigTable(*this, rows);
}
ValSuite NodeEmitter::emit_easeout()
{
  static std::vector<SigRow> const rows = easeRows<EaseoutOp>();
  return runSigTable(*this, rows);
}

std::string AstHelp::help_step(AstNode *)
{
  return "Usage:\n  step(threshold ∊ F, value ∊ F) -- 1 when value>=threshold, 0 otherwise";
}
std::string AstHelp::help_smoothstep(AstNode *)
{
  return "Usage:\n  smoothstep(threshold0 ∊ F, threshold1 ∊ F, value ∊ F) -- 1 when value >= threshold1, 0 when value <= "
         "threshold0, cubic interp";
}
std::string AstHelp::help_lerp(AstNode *)
{
  return "Usage:\n  lerp(v0 ∊ F|CF|vec|mat, v1 ∊ same, t ∊ F) -- v0 + t * (v1 - v0)";
}
std::string AstHelp::help_easein(AstNode *)
{
  return "Usage:\n  easein(x ∊ F) -- 0 when x <= 0, 1 when x >= 1, raised cos interp";
}
std::string AstHelp::help_easeout(AstNode *)
{
  return "Usage:\n  easeout(x ∊ F) -- 1 when x <= 0, 0 when x >= 1, raised cos interp";
}
