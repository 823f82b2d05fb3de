// Absolute value, sign, floor, ceiling, rounding, fractional part, minimum, maximum and clamp.
#include <cmath>
#include <complex>
#include <vector>

#include "ops/elem_table.h"
#include "ops/kernel_shapes.h"

using namespace kshape;

namespace {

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
// vec2..vec4: the gradient is +g where x >= 0, -g otherwise (NaN included).
struct AbsVecOp {
  static float f(float x) { return std::fabs(x); }
  static void g(float dr, float, float x, float &dx) { dx += x >= 0.0f ? dr : -dr; }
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

constexpr bool kGrad = true, kNoGrad = false;

// The unary rows shared by floor, ceil, round and fract: every form folds.
template <class Op>
std::vector<SigRow> roundingRows()
{
  std::vector<SigRow> v;
  v.push_back(elemConstRow<Op, EveryScalar, float, float>({typeF}, typeF));
  v.push_back(elemPadRow<Op, EveryScalar, kNoGrad, float, float>({typeF}, typeF));
  addFixedElemRows<Op, true, false, kNoGrad, 1>(v);
  addAnyElemRows<Op, true, kNoGrad>(v);
  return v;
}

// max and min: F with gradients, vec2..vec4 folded, any size of identical types at run time.
template <class Op>
std::vector<SigRow> minMaxRows()
{
  std::vector<SigRow> v;
  v.push_back(elemConstRow<Op, EveryScalar, float, float, float>({typeF, typeF}, typeF));
  v.push_back(elemPadRow<Op, EveryScalar, kGrad, float, float, float>({typeF, typeF}, typeF));
  addFixedElemRows<Op, true, false, kNoGrad, 2>(v);
  v.push_back(withSizes(elemPadRow<Op, GeneralWalk<>, kNoGrad, float, float, float>({typeAnyMat, typeAnyMat}, typeUndef),
                        sameSize, firstType));
  return v;
}

} // namespace

std::span<SigRow const> absSigRows()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    v.push_back(elemConstRow<AbsOp, EveryScalar, float, float>({typeF}, typeF));
    v.push_back(elemPadRow<AbsOp, EveryScalar, kGrad, float, float>({typeF}, typeF));
    v.push_back(elemPadRow<AbsCx, EveryScalar, kGrad, float, Cf>({typeCF}, typeF));
    v.push_back(elemPadRow<AbsVecOp, FixedWalk<2>, kGrad, float, float>({typeVec2}, typeVec2));
    v.push_back(elemPadRow<AbsVecOp, FixedWalk<3>, kGrad, float, float>({typeVec3}, typeVec3));
    v.push_back(elemPadRow<AbsVecOp, FixedWalk<4>, kGrad, float, float>({typeVec4}, typeVec4));
    addAnyElemRows<AbsOp, true, kNoGrad>(v);
    return v;
  }();
  return rows;
}
std::span<SigRow const> signSigRows()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    v.push_back(elemConstRow<SignOp, EveryScalar, float, float>({typeF}, typeF));
    v.push_back(elemPadRow<SignOp, ActiveScalar, kGrad, float, float>({typeF}, typeF));
    addFixedElemRows<SignOp, true, true, kNoGrad, 1>(v);
    addAnyElemRows<SignOp, true, kNoGrad>(v);
    return v;
  }();
  return rows;
}
std::span<SigRow const> floorSigRows()
{
  static std::vector<SigRow> const rows = roundingRows<FloorOp>();
  return rows;
}
std::span<SigRow const> ceilSigRows()
{
  static std::vector<SigRow> const rows = roundingRows<CeilOp>();
  return rows;
}
std::span<SigRow const> roundSigRows()
{
  static std::vector<SigRow> const rows = roundingRows<RoundOp>();
  return rows;
}
std::span<SigRow const> fractSigRows()
{
  static std::vector<SigRow> const rows = roundingRows<FractOp>();
  return rows;
}
std::span<SigRow const> maxSigRows()
{
  static std::vector<SigRow> const rows = minMaxRows<MaxOp>();
  return rows;
}
std::span<SigRow const> minSigRows()
{
  static std::vector<SigRow> const rows = minMaxRows<MinOp>();
  return rows;
}
std::span<SigRow const> clampSigRows()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    v.push_back(elemPadRow<ClampF, ActiveScalar, kGrad, float, float, float, float>({typeF, typeF, typeF}, typeF));
    addFixedElemRows<ClampEach, false, false, kNoGrad, 3>(v);
    v.push_back(elemPadRow<ClampEach, GeneralWalk<0b110>, kNoGrad, float, float, float, float>({typeAnyMat, typeF, typeF},
                                                                                            typeUndef));
    return v;
  }();
  return rows;
}
