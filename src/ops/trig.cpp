// Trigonometric and hyperbolic functions of real scalars, complex scalars and real matrices.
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

// Complex gradients: dz += dy * f'(z), the library's complex product.
struct SinOp {
  static float f(float x) { return std::sin(x); }
  static Cf f(Cf z) { return std::sin(z); }
  static void g(float dy, float, float x, float &dx) { dx += dy * std::cos(x); }
  static void g(Cf dy, Cf, Cf z, Cf &dz) { dz += dy * std::cos(z); }
};
struct CosOp {
  static float f(float x) { return std::cos(x); }
  static Cf f(Cf z) { return std::cos(z); }
  static void g(float dy, float, float x, float &dx) { dx += dy * -std::sin(x); }
  static void g(Cf dy, Cf, Cf z, Cf &dz) { dz += dy * -std::sin(z); }
};
struct TanOp {
  static float f(float x) { return std::tan(x); }
  static void g(float dy, float, float x, float &dx)
  {
    float c = std::cos(x);
    dx += dy / (c * c);
  }
};
struct SinhOp {
  static float f(float x) { return std::sinh(x); }
  static Cf f(Cf z) { return std::sinh(z); }
  static void g(float dy, float, float x, float &dx) { dx += dy * std::cosh(x); }
  static void g(Cf dy, Cf, Cf z, Cf &dz) { dz += dy * std::cosh(z); }
};
struct CoshOp {
  static float f(float x) { return std::cosh(x); }
  static Cf f(Cf z) { return std::cosh(z); }
  static void g(float dy, float, float x, float &dx) { dx += dy * std::sinh(x); }
  static void g(Cf dy, Cf, Cf z, Cf &dz) { dz += dy * std::sinh(z); }
};
// The gradient from the forward result: 1 - y^2.
struct TanhOp {
  static float f(float x) { return std::tanh(x); }
  static void g(float dy, float y, float, float &dx) { dx += dy * (1.0f - y * y); }
};

// F, CF, then constant and run-time matrices.
template <class Op>
std::vector<SigRow> complexTrigRows()
{
  std::vector<SigRow> v;
  v.push_back(pRow<LanePolicy::every, Call<Op>, CallGrad<Op>, float, float>({typeF}, typeF));
  v.push_back(pRow<LanePolicy::every, Call<Op>, CallGrad<Op>, Cf, Cf>({typeCF}, typeCF));
  addAnyUnary<Op, true>(v);
  return v;
}
template <class Op>
std::vector<SigRow> realTrigRows()
{
  std::vector<SigRow> v;
  addRealUnary<Op, true>(v);
  return v;
}

AstNode *firstChild(AstNode *node)
{
  return node->nch > 0 ? node->ch[0] : nullptr;
}

} // namespace

#define TRIG_OP(name, rowsOf, arg, forms)                                                           \
  TypeTag CellTypeAnalyzer::eval_##name(AstNode *node) { return eval(firstChild(node)); }         \
  ValSuite NodeEmitter::emit_##name()                                                               \
  {                                                                                                 \
    static std::vector<SigRow> const rows = rowsOf;                                                 \
    return runSigTable(*this, rows);                                                                \
  }                                                                                                 \
  std::string AstHelp::help_##name(AstNode *)                                                       \
  {                                                                                                 \
    return "Usage:\n  " #name "(" arg " ∊ " forms ")\n  " #name "(" arg " ∊ vec|mat) -- elementwise"; \
  }

TRIG_OP(sin, complexTrigRows<SinOp>(), "angle", "F|CF")
TRIG_OP(cos, complexTrigRows<CosOp>(), "angle", "F|CF")
TRIG_OP(tan, realTrigRows<TanOp>(), "angle", "F")
TRIG_OP(sinh, complexTrigRows<SinhOp>(), "x", "F|CF")
TRIG_OP(cosh, complexTrigRows<CoshOp>(), "x", "F|CF")
TRIG_OP(tanh, realTrigRows<TanhOp>(), "x", "F")
#undef TRIG_OP

// ---- angle normalisation and atan2 ----

namespace {

float const kPi = 3.14159274f;
float const kTwoPi = 6.28318548f;

// Wraps a into [-pi, pi] beyond the threshold T; within it (and NaN) a is returned unchanged.
inline float wrapAngle(float a, float T)
{
  if (a > T) return fmodf(a + kPi, kTwoPi) + -kPi;
  if (a < -T) return -(fmodf(kPi - a, kTwoPi) + -kPi);
  return a;
}
// The derivative is taken as 1 everywhere, across wraps too.
struct NormAngleOp {
  static float f(float a) { return wrapAngle(a, kPi); }
  static void g(float dy, float, float, float &dx) { dx += dy; }
};
struct NormAngle2Op {
  static float f(float a) { return wrapAngle(a, 3.0f * kPi); }
  static void g(float dy, float, float, float &dx) { dx += dy; }
};
struct Atan2Op {
  static float f(float y, float x) { return atan2f(y, x); }
};

} // namespace

TypeTag CellTypeAnalyzer::eval_normangle(AstNode *)
{
  return typeF;
}
TypeTag CellTypeAnalyzer::eval_normangle2(AstNode *)
{
  return typeF;
}
TypeTag CellTypeAnalyzer::eval_atan2(AstNode *)
{
  return typeF;
}

ValSuite NodeEmitter::emit_normangle()
{
  static std::vector<SigRow> const rows = {
    pRow<LanePolicy::activeZero, Call<NormAngleOp>, CallGrad<NormAngleOp>, float, float>({typeF}, typeF)};
  return runSigTable(*this, rows);
}
ValSuite NodeEmitter::emit_normangle2()
{
  static std::vector<SigRow> const rows = {
    pRow<LanePolicy::activeZero, Call<NormAngle2Op>, CallGrad<NormAngle2Op>, float, float>({typeF}, typeF)};
  return runSigTable(*this, rows);
}
ValSuite NodeEmitter::emit_atan2()
{
  static std::vector<SigRow> const rows = {
    cRow<Call<Atan2Op>, float, float, float>({typeF, typeF}, typeF),
    pRow<LanePolicy::activeZero, Call<Atan2Op>, NoGrad, float, float, float>({typeF, typeF}, typeF),
  };
  return runSigTable(*this, rows);
}

std::string AstHelp::help_normangle(AstNode *)
{
  return "Usage:\n  normangle(angle ∊ F)";
}
std::string AstHelp::help_normangle2(AstNode *)
{
  return "Usage:\n  normangle2(angle ∊ F)";
}
std::string AstHelp::help_atan2(AstNode *)
{
  return "Usage:\n  atan2(y ∊ F, x ∊ F)";
}
