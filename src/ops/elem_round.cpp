// Absolute value, sign, floor, ceiling, rounding, fractional part, minimum, maximum and clamp.
#include <cmath>
#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "ops/elemfn_rows.h"

using namespace elemfn;

namespace {

AstNode *firstChild(AstNode *node)
{
  return node->nch > 0 ? node->ch[0] : nullptr;
}

// |x| by clearing the sign bit.
struct AbsOp {
  static float f(float x) { return std::fabs(x); }
  // F: NaN for NaN, +1 above zero, -1 below, 0 at either zero.
  static void g(float dr, float, float x, float &dx)
  {
    float s = std::isnan(x) ? x : x > 0.0f ? 1.0f : x < 0.0f ? -1.0f : 0.0f;
    dx += s * dr;
  }
};
struct AbsCx {
  static float f(Cf z) { return hypotf(z.real(), z.imag()); }
  static void g(float dr, float r, Cf z, Cf &dz)
  {
    float d = r < 0.001f ? 0.001f : r;
    // Stored as d/dre - i d/dim, as the complex products' gradients expect.
    dz += Cf((z.real() * dr) / d, -((z.imag() * dr) / d));
  }
};
// vec2..vec4: +g where x >= 0, -g otherwise (NaN included).
struct AbsVecGrad {
  template <class T>
  void operator()(T const &dr, T const &, T const &x, T &dx) const
  {
    for (size_t k = 0; k < sizeof(T) / sizeof(float); k++) dx[k] += x[k] >= 0.0f ? dr[k] : -dr[k];
  }
};

struct SignOp {
  static float f(float x) { return std::copysign(1.0f, x); }
  // The gradient passes only in a band |x| < 0.001 around zero.
  static void g(float dr, float, float x, float &dx)
  {
    float m = std::fabs(x) < 0.001f ? 1.0f : 0.0f;
    dx = std::fma(dr, m, dx);
  }
};

struct FloorOp {
  static float f(float x) { return std::floor(x); }
};
struct CeilOp {
  static float f(float x) { return std::ceil(x); }
};
// Halves away from zero.
struct RoundOp {
  static float f(float x) { return std::round(x); }
};
struct FractOp {
  static float f(float x) { return x - std::floor(x); }
};

// NaN operands give NaN (the first one found); otherwise the larger or smaller.
struct MaxOp {
  static float f(float a, float b)
  {
    if (std::isnan(a)) return a;
    if (std::isnan(b)) return b;
    return a < b ? b : a;
  }
  static void g(float dy, float, float a, float b, float &da, float &db)
  {
    if (a >= b) da += dy;
    if (b >= a) db += dy;
  }
};
struct MinOp {
  static float f(float a, float b)
  {
    if (std::isnan(a)) return a;
    if (std::isnan(b)) return b;
    return b < a ? b : a;
  }
  static void g(float dy, float, float a, float b, float &da, float &db)
  {
    if (a <= b) da += dy;
    if (b <= a) db += dy;
  }
};

// F form: lo below lo, hi above hi, else x (NaN x stays NaN).
struct ClampF {
  static float f(float x, float lo, float hi) { return x < lo ? lo : hi < x ? hi : x; }
  static void g(float dy, float, float x, float lo, float hi, float &dx, float &, float &)
  {
    if (lo < x && x < hi) dx += dy;
  }
};
// Vector and matrix forms: the larger of x and lo, then the smaller of that and hi.
struct ClampEach {
  static float f(float x, float lo, float hi)
  {
    float m = x < lo ? lo : x;
    return hi < m ? hi : m;
  }
};

// The unary rows shared by floor, ceil, round and fract: every form folds.
template <class Op>
std::vector<SigRow> roundingRows()
{
  std::vector<SigRow> v;
  v.push_back(cRow<Call<Op>, float, float>({typeF}, typeF));
  v.push_back(pRow<LanePolicy::every, Call<Op>, NoGrad, float, float>({typeF}, typeF));
  addFixedUnary<Op, true, false>(v);
  addAnyUnary<Op, true>(v);
  return v;
}

// max and min: F with gradients, vec2..vec4 folded, any size of identical types at run time.
template <class Op>
std::vector<SigRow> minMaxRows()
{
  std::vector<SigRow> v;
  v.push_back(cRow<Call<Op>, float, float, float>({typeF, typeF}, typeF));
  v.push_back(pRow<LanePolicy::every, Call<Op>, CallGrad<Op>, float, float, float>({typeF, typeF}, typeF));
  auto fixed = [&]<class T>(TypeTag t) {
    v.push_back(cRow<Each<Op>, T, T, T>({t, t}, t));
    v.push_back(pRow<LanePolicy::activeZero, Each<Op>, NoGrad, T, T, T>({t, t}, t));
  };
  fixed.template operator()<V<2>>(typeVec2);
  fixed.template operator()<V<3>>(typeVec3);
  fixed.template operator()<V<4>>(typeVec4);
  v.push_back(withSizes(pRow<LanePolicy::activeZero, EachMat<Op>, NoGrad, MatLane, MatLane, MatLane>(
                          {typeAnyMat, typeAnyMat}, typeUndef),
                        sameArgTypes, firstArgType));
  return v;
}

} // namespace

// ---- abs ----

TypeTag CellTypeAnalyzer::eval_abs(AstNode *node)
{
  TypeTag t = eval(firstChild(node));
  return t.isCF() ? typeF : t;
}

ValSuite NodeEmitter::emit_abs()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    v.push_back(cRow<Call<AbsOp>, float, float>({typeF}, typeF));
    v.push_back(pRow<LanePolicy::every, Call<AbsOp>, CallGrad<AbsOp>, float, float>({typeF}, typeF));
    v.push_back(pRow<LanePolicy::every, Call<AbsCx>, CallGrad<AbsCx>, float, Cf>({typeCF}, typeF));
    v.push_back(pRow<LanePolicy::activeZero, Each<AbsOp>, AbsVecGrad, V<2>, V<2>>({typeVec2}, typeVec2));
    v.push_back(pRow<LanePolicy::activeZero, Each<AbsOp>, AbsVecGrad, V<3>, V<3>>({typeVec3}, typeVec3));
    v.push_back(pRow<LanePolicy::activeZero, Each<AbsOp>, AbsVecGrad, V<4>, V<4>>({typeVec4}, typeVec4));
    addAnyUnary<AbsOp, true>(v);
    return v;
  }();
  return runSigTable(*this, rows);
}

std::string AstHelp::help_abs(AstNode *)
{
  return "Usage:\n  abs(F|CF)\n  abs(vec|mat) -- elementwise";
}

// ---- sign ----

TypeTag CellTypeAnalyzer::eval_sign(AstNode *node)
{
  return eval(firstChild(node));
}

ValSuite NodeEmitter::emit_sign()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    v.push_back(cRow<Call<SignOp>, float, float>({typeF}, typeF));
    v.push_back(pRow<LanePolicy::activeZero, Call<SignOp>, CallGrad<SignOp>, float, float>({typeF}, typeF));
    addFixedUnary<SignOp, true, true>(v);
    addAnyUnary<SignOp, true>(v);
    return v;
  }();
  return runSigTable(*this, rows);
}

std::string AstHelp::help_sign(AstNode *)
{
  return "Usage:\n  sign(F)\n  sign(vec|mat) -- elementwise";
}

// ---- floor, ceil, round, fract ----

#define ROUNDING_OP(name)                                                                          \
  TypeTag CellTypeAnalyzer::eval_##name(AstNode *node) { return eval(firstChild(node)); }        \
  std::string AstHelp::help_##name(AstNode *)                                                      \
  {                                                                                                \
    return "Usage:\n  " #name "(F)\n  " #name "(vec|mat) -- elementwise";                          \
  }

ROUNDING_OP(floor)
ROUNDING_OP(ceil)
ROUNDING_OP(round)
ROUNDING_OP(fract)
#undef ROUNDING_OP

ValSuite NodeEmitter::emit_floor()
{
  static std::vector<SigRow> const rows = roundingRows<FloorOp>();
  return runSigTable(*this, rows);
}
ValSuite NodeEmitter::emit_ceil()
{
  static std::vector<SigRow> const rows = roundingRows<CeilOp>();
  return runSigTable(*this, rows);
}
ValSuite NodeEmitter::emit_round()
{
  static std::vector<SigRow> const rows = roundingRows<RoundOp>();
  return runSigTable(*this, rows);
}
ValSuite NodeEmitter::emit_fract()
{
  static std::vector<SigRow> const rows = roundingRows<FractOp>();
  return runSigTable(*this, rows);
}

// ---- max, min, clamp ----

TypeTag CellTypeAnalyzer::eval_max(AstNode *node)
{
  return eval(firstChild(node));
}
TypeTag CellTypeAnalyzer::eval_min(AstNode *node)
{
  return eval(firstChild(node));
}
TypeTag CellTypeAnalyzer::eval_clamp(AstNode *node)
{
  return eval(firstChild(node));
}

ValSuite NodeEmitter::emit_max()
{
  static std::vector<SigRow> const rows = minMaxRows<MaxOp>();
  return runSigTable(*this, rows);
}
ValSuite NodeEmitter::emit_min()
{
  static std::vector<SigRow> const rows = minMaxRows<MinOp>();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_clamp()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    v.push_back(pRow<LanePolicy::activeZero, Call<ClampF>, CallGrad<ClampF>, float, float, float, float>(
      {typeF, typeF, typeF}, typeF));
    auto fixed = [&]<class T>(TypeTag t) {
      v.push_back(pRow<LanePolicy::activeZero, Each<ClampEach>, NoGrad, T, T, T, T>({t, t, t}, t));
    };
    fixed.template operator()<V<2>>(typeVec2);
    fixed.template operator()<V<3>>(typeVec3);
    fixed.template operator()<V<4>>(typeVec4);
    v.push_back(pRow<LanePolicy::activeZero, EachMat<ClampEach>, NoGrad, MatLane, MatLane, float, float>(
      {typeAnyMat, typeF, typeF}, typeUndef));
    return v;
  }();
  return runSigTable(*this, rows);
}

std::string AstHelp::help_max(AstNode *)
{
  return "Usage:\n  max(F, F)\n  max(vec|mat, same) -- elementwise";
}
std::string AstHelp::help_min(AstNode *)
{
  return "Usage:\n  min(F, F)\n  min(vec, vec) -- elementwise\n  min(mat, mat) -- elementwise";
}
std::string AstHelp::help_clamp(AstNode *)
{
  return "Usage:\n  clamp(x ∊ F, lo ∊ F, hi ∊ F)\n  clamp(x ∊ vec|mat, lo ∊ F, hi ∊ F) -- elementwise";
}
