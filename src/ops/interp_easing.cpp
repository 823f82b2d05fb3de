// step, smoothstep, lerp, easein and easeout; none has a gradient.
#include <cmath>
#include <complex>
#include <vector>

#include "ops/elem_table.h"
#include "ops/kernel_shapes.h"

using namespace kshape;

namespace {

// A NaN fails the comparison and gives 1.
struct StepOp {
  static float f(float threshold, float value) { return threshold > value ? 0.0f : 1.0f; }
};
// The position of value between t0 and t1, clamped to 0..1 as c, is shaped by c²(3 − 2c). With t0
// = 0, t1 = 4 and value = 1, c is 0.25 and the result is 0.0625 · 2.5 = 0.15625.
struct SmoothstepOp {
  static float f(float t0, float t1, float value)
  {
    // Equal thresholds divide by zero: a value above them gives +inf and ends as 1, one below
    // gives −inf and ends as 0, and one equal to them gives NaN.
    float d = (value - t0) / (t1 - t0);
    float c = d > 1.0f ? 1.0f : d;
    // A NaN d fails both comparisons, so it reaches the result as NaN.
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
// The real and imaginary parts move separately along the same t.
struct LerpCx {
  static Cf f(Cf v0, Cf v1, float t) { return Cf(LerpEach::f(v0.real(), v1.real(), t), LerpEach::f(v0.imag(), v1.imag(), t)); }
};
// The single-precision pi; x * pi rounded before cosf.
struct EaseinOp {
  static float f(float x)
  {
    // The ends return exact values without calling cosf. A NaN passes both tests and comes out of
    // cosf as NaN.
    if (x <= 0.0f) return 0.0f;
    if (x >= 1.0f) return 1.0f;
    float a = x * 3.14159274f;
    return (1.0f - cosf(a)) * 0.5f;
  }
};
// Falls from 1 at x ≤ 0 to 0 at x ≥ 1; x = 0.25 gives about 1 − 0.146 = 0.854.
struct EaseoutOp {
  static float f(float x) { return 1.0f - EaseinOp::f(x); }
};

template <class Op>
std::vector<SigRow> easeRows()
{
  // The constant row stands first because constants also fit pad rows, so in the other order
  // nothing would be folded.
  return {elemConstRow<Op, ActiveScalar, float, float>({typeF}, typeF),
          elemPadRow<Op, ActiveScalar, false, float, float>({typeF}, typeF)};
}

} // namespace

std::span<SigRow const> stepSigRows()
{
  static std::vector<SigRow> const rows = {
    elemConstRow<StepOp, ActiveScalar, float, float, float>({typeF, typeF}, typeF),
    elemPadRow<StepOp, ActiveScalar, false, float, float, float>({typeF, typeF}, typeF),
  };
  return rows;
}
std::span<SigRow const> smoothstepSigRows()
{
  static std::vector<SigRow> const rows = {
    elemPadRow<SmoothstepOp, ActiveScalar, false, float, float, float, float>({typeF, typeF, typeF}, typeF)};
  return rows;
}
std::span<SigRow const> lerpSigRows()
{
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    v.push_back(elemPadRow<LerpF, ActiveScalar, false, float, float, float, float>({typeF, typeF, typeF}, typeF));
    v.push_back(elemPadRow<LerpCx, ActiveScalar, false, Cf, Cf, Cf, float>({typeCF, typeCF, typeF}, typeCF));
    // Bit 2 of the mask matches the third argument, t, the one operand that is a single F beside
    // two vectors or matrices.
    auto fixed = [&]<uint32_t NE>(TypeTag t) {
      v.push_back(elemPadRow<LerpEach, FixedWalk<NE, 0b100>, false, float, float, float, float>({t, t, typeF}, t));
    };
    fixed.template operator()<2>(typeVec2);
    fixed.template operator()<3>(typeVec3);
    fixed.template operator()<4>(typeVec4);
    fixed.template operator()<4>(typeMat2);
    fixed.template operator()<9>(typeMat3);
    fixed.template operator()<16>(typeMat4);
    // The general row comes after the fixed sizes, so those are tried first. Its result type
    // cannot be written here, so sameSize and firstType work from the operands.
    v.push_back(withSizes(elemPadRow<LerpEach, GeneralWalk<0b100>, false, float, float, float, float>(
                            {typeAnyMat, typeAnyMat, typeF}, typeUndef),
                          sameSize, firstType));
    return v;
  }();
  return rows;
}
std::span<SigRow const> easeinSigRows()
{
  static std::vector<SigRow> const rows = easeRows<EaseinOp>();
  return rows;
}
std::span<SigRow const> easeoutSigRows()
{
  static std::vector<SigRow> const rows = easeRows<EaseoutOp>();
  return rows;
}
