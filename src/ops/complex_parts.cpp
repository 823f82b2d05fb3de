// Parts of complex numbers and their construction: real, imag, arg, conj, polar and the unit im.
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "ops/complex_parts.h"
#include "ops/elem_table.h"
#include "ops/kernel_shapes.h"

using namespace kshape;

namespace {

// f computes the value and g adds the argument's share of the result's gradient dr, with overloads
// chosen by the argument being real or complex. g accumulates instead of assigning, so the shares
// of several uses of one argument sum up.
struct RealOp {
  static float f(float x) { return x; }
  static float f(Cf z) { return z.real(); }
  static void g(float dr, float, float, float &dx) { dx += dr; }
  // The result depends on the real part alone, so dr = 2 adds 2 + 0i.
  static void g(float dr, float, Cf, Cf &dz) { dz += Cf(dr, 0.0f); }
};
// x * 0 keeps the sign of x and turns infinities and NaNs into NaN.
struct ImagOp {
  static float f(float x) { return x * 0.0f; }
  static float f(Cf z) { return z.imag(); }
  // A real argument has no influence on its imaginary part, hence a zero share.
  static void g(float, float, float, float &dx) { dx += 0.0f; }
  // Complex gradients are stored as d/dre - i d/dim (what the products' gradients expect).
  static void g(float dr, float, Cf, Cf &dz) { dz += Cf(0.0f, -dr); }
};
// Has no g, so its rows pass false where those of RealOp and ImagOp pass true; the same holds for
// ConjOp and PolarOp.
struct ArgOp {
  static float f(float x) { return x * 0.0f; }
  // atan2f takes the imaginary part first and uses both signs to find the quadrant: 0 + 1i gives
  // pi/2 and -1 + 0i gives pi.
  static float f(Cf z) { return atan2f(z.imag(), z.real()); }
};
// The imaginary part negated by its sign bit.
struct ConjOp {
  // A real number is its own conjugate and is only widened to complex.
  static Cf f(float x) { return Cf(x, 0.0f); }
  static Cf f(Cf z) { return Cf(z.real(), -z.imag()); }
};
struct PolarOp {
  // Magnitude first, then the angle in radians: (2, 0) gives 2 + 0i.
  static Cf f(float mag, float angle) { return std::polar(mag, angle); }
};
// The unit im, folded.
struct ImUnit {
  void fwd(LaneRefs const &L) const
  {
    // The lane's two floats are the real and the imaginary part, giving 0 + 1i.
    L.rf()[0] = 0.0f;
    L.rf()[1] = 1.0f;
  }
};

} // namespace

std::span<SigRow const> realSigRows()
{
  // Built on the first call and kept for the whole run, so the returned span stays valid; the
  // other tables here rely on the same. The constant rows stand before the pad rows to give
  // folding the first chance.
  static std::vector<SigRow> const rows = {
    elemConstRow<RealOp, ActiveScalar, float, float>({typeF}, typeF),
    elemConstRow<RealOp, ActiveScalar, float, Cf>({typeCF}, typeF),
    elemPadRow<RealOp, ActiveScalar, true, float, float>({typeF}, typeF),
    elemPadRow<RealOp, ActiveScalar, true, float, Cf>({typeCF}, typeF),
  };
  return rows;
}
std::span<SigRow const> imagSigRows()
{
  static std::vector<SigRow> const rows = {
    elemConstRow<ImagOp, ActiveScalar, float, float>({typeF}, typeF),
    elemConstRow<ImagOp, ActiveScalar, float, Cf>({typeCF}, typeF),
    elemPadRow<ImagOp, ActiveScalar, true, float, float>({typeF}, typeF),
    elemPadRow<ImagOp, ActiveScalar, true, float, Cf>({typeCF}, typeF),
  };
  return rows;
}
std::span<SigRow const> argSigRows()
{
  // Pad rows only, so there is no folded form of arg.
  static std::vector<SigRow> const rows = {
    elemPadRow<ArgOp, EveryScalar, false, float, float>({typeF}, typeF),
    elemPadRow<ArgOp, EveryScalar, false, float, Cf>({typeCF}, typeF),
  };
  return rows;
}
std::span<SigRow const> conjSigRows()
{
  // Both rows for a real argument come before the complex ones, and the result is complex in
  // either case.
  static std::vector<SigRow> const rows = {
    elemConstRow<ConjOp, ActiveScalar, Cf, float>({typeF}, typeCF),
    elemPadRow<ConjOp, ActiveScalar, false, Cf, float>({typeF}, typeCF),
    elemConstRow<ConjOp, ActiveScalar, Cf, Cf>({typeCF}, typeCF),
    elemPadRow<ConjOp, ActiveScalar, false, Cf, Cf>({typeCF}, typeCF),
  };
  return rows;
}
std::span<SigRow const> polarSigRows()
{
  static std::vector<SigRow> const rows = {
    elemConstRow<PolarOp, ActiveScalar, Cf, float, float>({typeF, typeF}, typeCF),
    elemPadRow<PolarOp, ActiveScalar, false, Cf, float, float>({typeF, typeF}, typeCF),
  };
  return rows;
}
std::span<SigRow const> imSigRows()
{
  static std::vector<SigRow> const rows = {laneConstRow<ImUnit, 0>({}, typeCF)};
  return rows;
}

KSHAPE_TABLED_OP(im)

std::string AstHelp::help_im(AstNode *)
{
  return "Usage:\n  im -- the unit imaginary number";
}
