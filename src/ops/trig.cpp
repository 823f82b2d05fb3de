// Trigonometric and hyperbolic functions of real scalars, complex scalars and real matrices.
#include <cmath>
#include <complex>
#include <vector>

#include "ops/kernel_shapes.h"
#include "ops/elem_table.h"

using namespace kshape;

namespace {

// Complex gradients: dz += dy * f'(z), the library's complex product.
struct SinOp {
  static float f(float x) { return std::sin(x); }
  static Cf f(Cf z) { return std::sin(z); }
  // The parameters are the result's gradient, the forward result, the input and the input's
  // gradient. It adds into dx, so contributions from other uses of x are kept.
  static void g(float dy, float, float x, float &dx) { dx += dy * std::cos(x); }
  static void g(Cf dy, Cf, Cf z, Cf &dz) { dz += dy * std::cos(z); }
};
struct CosOp {
  static float f(float x) { return std::cos(x); }
  static Cf f(Cf z) { return std::cos(z); }
  static void g(float dy, float, float x, float &dx) { dx += dy * -std::sin(x); }
  static void g(Cf dy, Cf, Cf z, Cf &dz) { dz += dy * -std::sin(z); }
};
// Has no Cf overloads, so its rows must come from realTrigRows; complexTrigRows would not compile
// with it.
struct TanOp {
  static float f(float x) { return std::tan(x); }
  static void g(float dy, float, float x, float &dx)
  {
    // The derivative is 1 / cos^2: at x = 0 it adds dy, at pi/4 it adds 2 dy, and it grows steeply
    // towards pi/2.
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
  // Unlike the cosine's, this derivative carries no minus sign.
  static void g(float dy, float, float x, float &dx) { dx += dy * std::sinh(x); }
  static void g(Cf dy, Cf, Cf z, Cf &dz) { dz += dy * std::sinh(z); }
};
// The gradient from the forward result: 1 - y^2.
struct TanhOp {
  static float f(float x) { return std::tanh(x); }
  // Working from y spares a second tanh. Once y rounds to 1 for a large x, the added gradient is
  // exactly 0.
  static void g(float dy, float y, float, float &dx) { dx += dy * (1.0f - y * y); }
};

// F, CF, then constant and run-time matrices.
template <class Op>
std::vector<SigRow> complexTrigRows()
{
  std::vector<SigRow> v;
  v.push_back(elemPadRow<Op, EveryScalar, true, float, float>({typeF}, typeF));
  v.push_back(elemPadRow<Op, EveryScalar, true, Cf, Cf>({typeCF}, typeCF));
  addAnyElemRows<Op, true, false>(v);
  return v;
}
// F, then constant and run-time matrices.
template <class Op>
std::vector<SigRow> realTrigRows()
{
  std::vector<SigRow> v;
  v.push_back(elemPadRow<Op, EveryScalar, true, float, float>({typeF}, typeF));
  addAnyElemRows<Op, true, false>(v);
  return v;
}

} // namespace

// Defines the accessor name##SigRows. Its table is built on the first call and lives until the
// program ends, so the returned span stays valid.
#define TRIG_OP(name, rowsOf)                                                                        \
  std::span<SigRow const> name##SigRows()                                                           \
  {                                                                                                 \
    static std::vector<SigRow> const rows = rowsOf;                                                 \
    return rows;                                                                                    \
  }

// The row expression must hold no comma outside parentheses, or the preprocessor would split it
// into further macro arguments.
TRIG_OP(sin, complexTrigRows<SinOp>())
TRIG_OP(cos, complexTrigRows<CosOp>())
TRIG_OP(tan, realTrigRows<TanOp>())
TRIG_OP(sinh, complexTrigRows<SinhOp>())
TRIG_OP(cosh, complexTrigRows<CoshOp>())
TRIG_OP(tanh, realTrigRows<TanhOp>())
#undef TRIG_OP

// ---- angle normalisation and atan2 ----

namespace {

float const kPi = 3.14159274f;
// Exactly twice kPi in float, so both branches of wrapAngle shift by whole turns of the same size.
float const kTwoPi = 6.28318548f;

// Wraps a into [-pi, pi] beyond the threshold T; within it (and NaN) a is returned unchanged.
inline float wrapAngle(float a, float T)
{
  // For a = 4 and T = pi: 4 + pi = 7.1416, its remainder by 2 pi is 0.8584, and taking off pi
  // gives -2.2832, which is 4 - 2 pi.
  if (a > T) return fmodf(a + kPi, kTwoPi) + -kPi;
  // fmodf keeps the sign of its dividend, so the negative side is mirrored to keep the dividend
  // positive: -4 gives 2.2832, the exact opposite of the result for 4.
  if (a < -T) return -(fmodf(kPi - a, kTwoPi) + -kPi);
  return a;
}
// The derivative is taken as 1 everywhere, across wraps too.
struct NormAngleOp {
  static float f(float a) { return wrapAngle(a, kPi); }
  static void g(float dy, float, float, float &dx) { dx += dy; }
};
// Wraps only beyond 3 pi (about 9.42), so an angle may drift a full turn past pi before it jumps:
// 4 stays 4, while 10 becomes 10 - 4 pi = -2.5664.
struct NormAngle2Op {
  static float f(float a) { return wrapAngle(a, 3.0f * kPi); }
  static void g(float dy, float, float, float &dx) { dx += dy; }
};
// Has no g, so its pad row passes false where the rows of the operations with a gradient pass
// true.
struct Atan2Op {
  // y comes first, and the signs of both pick the quadrant: (1, 1) gives pi/4, (1, -1) gives 3
  // pi/4.
  static float f(float y, float x) { return atan2f(y, x); }
};

} // namespace

std::span<SigRow const> normangleSigRows()
{
  static std::vector<SigRow> const rows = {elemPadRow<NormAngleOp, ActiveScalar, true, float, float>({typeF}, typeF)};
  return rows;
}
std::span<SigRow const> normangle2SigRows()
{
  static std::vector<SigRow> const rows = {elemPadRow<NormAngle2Op, ActiveScalar, true, float, float>({typeF}, typeF)};
  return rows;
}
std::span<SigRow const> atan2SigRows()
{
  // Rows are tried in order, so two constant arguments meet the constant row before the run-time
  // one.
  static std::vector<SigRow> const rows = {
    elemConstRow<Atan2Op, ActiveScalar, float, float, float>({typeF, typeF}, typeF),
    elemPadRow<Atan2Op, ActiveScalar, false, float, float, float>({typeF, typeF}, typeF),
  };
  return rows;
}
