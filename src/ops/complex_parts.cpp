// Parts of complex numbers and their construction: real, imag, arg, conj, polar and the unit im.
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

struct RealOp {
  static float f(float x) { return x; }
  static float f(Cf z) { return z.real(); }
  static void g(float dr, float, float, float &dx) { dx += dr; }
  static void g(float dr, float, Cf, Cf &dz) { dz += Cf(dr, 0.0f); }
};
// x * 0 keeps the sign of x and turns infinities and NaNs into NaN.
struct ImagOp {
  static float f(float x) { return x * 0.0f; }
  static float f(Cf z) { return z.imag(); }
  static void g(float, float, float, float &dx) { dx += 0.0f; }
  // Complex gradients are stored as d/dre - i d/dim (what the products' gradients expect).
  static void g(float dr, float, Cf, Cf &dz) { dz += Cf(0.0f, -dr); }
};
struct ArgOp {
  static float f(float x) { return x * 0.0f; }
  static float f(Cf z) { return atan2f(z.imag(), z.real()); }
};
// The imaginary part negated by its sign bit.
struct ConjOp {
  static Cf f(float x) { return Cf(x, 0.0f); }
  static Cf f(Cf z) { return Cf(z.real(), -z.imag()); }
};
struct PolarOp {
  static Cf f(float mag, float angle) { return std::polar(mag, angle); }
};
struct ImUnit {
  Cf operator()() const { return Cf(0.0f, 1.0f); }
};

constexpr auto zeroed = LanePolicy::activeZero;

} // namespace

TypeTag CellTypeAnalyzer::eval_real(AstNode *)
{
  return typeF;
}
TypeTag CellTypeAnalyzer::eval_imag(AstNode *)
{
  return typeF;
}
TypeTag CellTypeAnalyzer::eval_arg(AstNode *)
{
  return typeF;
}
TypeTag CellTypeAnalyzer::eval_conj(AstNode *)
{
  return typeCF;
}
TypeTag CellTypeAnalyzer::eval_polar(AstNode *)
{
  return typeCF;
}
TypeTag CellTypeAnalyzer::eval_im(AstNode *)
{
  return typeCF;
}

ValSuite NodeEmitter::emit_real()
{
  static std::vector<SigRow> const rows = {
    cRow<Call<RealOp>, float, float>({typeF}, typeF),
    cRow<Call<RealOp>, float, Cf>({typeCF}, typeF),
    pRow<zeroed, Call<RealOp>, CallGrad<RealOp>, float, float>({typeF}, typeF),
    pRow<zeroed, Call<RealOp>, CallGrad<RealOp>, float, Cf>({typeCF}, typeF),
  };
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_imag()
{
  static std::vector<SigRow> const rows = {
    cRow<Call<ImagOp>, float, float>({typeF}, typeF),
    cRow<Call<ImagOp>, float, Cf>({typeCF}, typeF),
    pRow<zeroed, Call<ImagOp>, CallGrad<ImagOp>, float, float>({typeF}, typeF),
    pRow<zeroed, Call<ImagOp>, CallGrad<ImagOp>, float, Cf>({typeCF}, typeF),
  };
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_arg()
{
  static std::vector<SigRow> const rows = {
    pRow<LanePolicy::every, Call<ArgOp>, NoGrad, float, float>({typeF}, typeF),
    pRow<LanePolicy::every, Call<ArgOp>, NoGrad, float, Cf>({typeCF}, typeF),
  };
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_conj()
{
  static std::vector<SigRow> const rows = {
    cRow<Call<ConjOp>, Cf, float>({typeF}, typeCF),
    pRow<zeroed, Call<ConjOp>, NoGrad, Cf, float>({typeF}, typeCF),
    cRow<Call<ConjOp>, Cf, Cf>({typeCF}, typeCF),
    pRow<zeroed, Call<ConjOp>, NoGrad, Cf, Cf>({typeCF}, typeCF),
  };
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_polar()
{
  static std::vector<SigRow> const rows = {
    cRow<Call<PolarOp>, Cf, float, float>({typeF, typeF}, typeCF),
    pRow<zeroed, Call<PolarOp>, NoGrad, Cf, float, float>({typeF, typeF}, typeCF),
  };
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_im()
{
  static std::vector<SigRow> const rows = {cRow<ImUnit, Cf>({}, typeCF)};
  return runSigTable(*this, rows);
}

std::string AstHelp::help_real(AstNode *)
{
  return "Usage:\n  real(F|CF)";
}
std::string AstHelp::help_imag(AstNode *)
{
  return "Usage:\n  imag(F|CF)";
}
std::string AstHelp::help_arg(AstNode *)
{
  return "Usage:\n  arg(F|CF)";
}
std::string AstHelp::help_conj(AstNode *)
{
  return "Usage:\n  conj(F|CF)";
}
std::string AstHelp::help_polar(AstNode *)
{
  return "Usage:\n  polar(magnitude ∊ F, angle ∊ F) -- magnitude·(cos angle + i sin angle)";
}
std::string AstHelp::help_im(AstNode *)
{
  return "Usage:\n  im -- the unit imaginary number";
}
