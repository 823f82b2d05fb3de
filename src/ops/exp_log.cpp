// Exponential (real and complex), natural and base-10 logarithms, each with a gradient.
#include <cmath>
#include <complex>
#include <vector>

#include "ops/elem_table.h"
#include "ops/kernel_shapes.h"

using namespace kshape;

namespace {

// Supplies the signature rows for the exponential and the logarithms, each pairing an element
// function f with a gradient g that adds its share to the argument's gradient. The exponential's g
// reuses the result y as its own derivative, and the complex form multiplies without conjugating;
// the logarithms' g needs the input x.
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
// The second divisor is ln 10: at x = 10 with dy = 1 the share is 1 / 10 / 2.3025851, about
// 0.0434.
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
