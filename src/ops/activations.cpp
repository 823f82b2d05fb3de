// Activation functions relu, elu and lrelu over scalars and real matrices, with gradients; alpha
// receives none.
#include <cmath>
#include <vector>

#include "ops/elem_table.h"
#include "ops/kernel_shapes.h"

using namespace kshape;

namespace {

// A NaN fails x < 0 and passes through; the negative side of the gradient adds a chosen 0.
struct ReluOp {
  static float f(float x) { return x < 0.0f ? 0.0f : x; }
  static void g(float dy, float, float x, float &dx) { dx += x >= 0.0f ? dy : 0.0f; }
};
// Every other test is x >= 0, which a NaN fails: NaN takes the negative side.
struct EluOp {
  static float f(float x) { return x >= 0.0f ? x : std::exp(x) - 1.0f; }
  static float f(float x, float a) { return x >= 0.0f ? x : (std::exp(x) - 1.0f) * a; }
  static void g(float dy, float, float x, float &dx) { dx += dy * (x >= 0.0f ? 1.0f : std::exp(x)); }
  static void g(float dy, float, float x, float a, float &dx, float &)
  {
    dx += dy * (x >= 0.0f ? 1.0f : std::exp(x) * a);
  }
};
struct LreluOp {
  static float f(float x) { return x >= 0.0f ? x : x * 0.01f; }
  static float f(float x, float a) { return x * (x >= 0.0f ? 1.0f : a); }
  static void g(float dy, float, float x, float &dx) { dx += x >= 0.0f ? dy : dy * 0.01f; }
  static void g(float dy, float, float x, float a, float &dx, float &) { dx += dy * (x >= 0.0f ? 1.0f : a); }
};

// relu: F, then any real matrix.
template <class Op>
std::vector<SigRow> oneArgRows()
{
  return {
    elemPadRow<Op, ActiveScalar, true, float, float>({typeF}, typeF),
    elemPadRow<Op, GeneralWalk<>, true, float, float>({typeAnyMat}, typeUndef),
  };
}
// elu and lrelu: the default alpha, a constant pair folded, an F alpha, matrices with either; alpha
// receives no gradient.
template <class Op>
std::vector<SigRow> alphaRows()
{
  return {
    elemPadRow<Op, ActiveScalar, true, float, float>({typeF}, typeF),
    elemConstRow<Op, ActiveScalar, float, float, float>({typeF, typeF}, typeF),
    elemPadRow<Op, ActiveScalar, true, float, float, float>({typeF, typeF}, typeF),
    elemPadRow<Op, GeneralWalk<>, true, float, float>({typeAnyMat}, typeUndef),
    elemPadRow<Op, GeneralWalk<0b10>, true, float, float, float>({typeAnyMat, typeF}, typeUndef),
  };
}

} // namespace

std::span<SigRow const> reluSigRows()
{
  static std::vector<SigRow> const rows = oneArgRows<ReluOp>();
  return rows;
}
std::span<SigRow const> eluSigRows()
{
  static std::vector<SigRow> const rows = alphaRows<EluOp>();
  return rows;
}
std::span<SigRow const> lreluSigRows()
{
  static std::vector<SigRow> const rows = alphaRows<LreluOp>();
  return rows;
}
