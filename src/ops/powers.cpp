// Square root and square, cube root and cube, pow and ^, .^ and the polynomial basis.
#include "ops/powers.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "formula/ast_help.h"
#include "compiler/compile_state.h"
#include "compiler/node_emitter.h"
#include "compiler/type_analyzer.h"
#include "ops/arith_elem.h"
#include "ops/elem_table.h"

using namespace kshape;

namespace powers {

namespace {

float const kInf = std::numeric_limits<float>::infinity();
float const kNaN = std::numeric_limits<float>::quiet_NaN();

// The finite-case root w = sqrt((|a| + |z|) / 2); the caller places w by the sign of a.
inline float rootMagnitude(float a, float b)
{
  return std::sqrt((std::fabs(a) + std::hypot(a, b)) / 2.0f);
}

// Shared cases of both root forms; false when the finite formula applies.
inline bool rootSpecial(Cf z, Cf &r)
{
  if (std::isinf(z.imag())) r = {kInf, z.imag()};
  else if (z.real() == kInf) r = {kInf, 0.0f * std::fabs(z.imag())};
  else if (z.real() == -kInf) r = {0.0f * std::fabs(z.imag()), kInf};
  else if (z.real() == 0.0f && z.imag() == 0.0f) r = {0.0f, z.imag()};
  else return false;
  return true;
}

} // namespace

Cf sqrtCf(Cf z)
{
  Cf r;
  if (rootSpecial(z, r)) return r;
  if (std::isnan(z.real()) || std::isnan(z.imag())) return {kNaN, kNaN};
  float w = rootMagnitude(z.real(), z.imag());
  if (!(z.real() < 0.0f)) return {w, z.imag() / (2.0f * w)};
  return {std::fabs(z.imag()) / (2.0f * w), std::copysign(w, z.imag())};
}

Cf sqrtCfScalar(Cf z)
{
  Cf r;
  if (rootSpecial(z, r)) return r;
  float w = rootMagnitude(z.real(), z.imag());
  if (!(z.real() < 0.0f)) return {w, z.imag() / (2.0f * w)};
  return {std::fabs(z.imag()) / (2.0f * w), z.imag() < 0.0f ? -w : w};
}

Cf expCf(Cf z)
{
  float a = z.real(), b = z.imag();
  if (b == 0.0f) return {std::exp(a), b};
  bool wild = std::isinf(b) || std::isnan(b);
  if (a == -kInf && wild) b = 1.0f;
  else if (a == kInf && wild) return {kInf, kNaN};
  float e = std::exp(a);
  return {e * std::cos(b), e * std::sin(b)};
}

Cf logCf(Cf z)
{
  return {std::log(std::hypot(z.real(), z.imag())), std::atan2(z.imag(), z.real())};
}

Cf powCf(Cf z, Cf w)
{
  return expCf(arith::mulLib(w, logCf(z)));
}

} // namespace powers

void setPolyBasis(std::span<float> v, float x)
{
  if (v.empty()) return;
  v[0] = 1.0f;
  for (size_t k = 1; k < v.size(); k++) v[k] = v[k - 1] * x;
}

using namespace powers;

namespace {

Cf scaled(Cf z, float s)
{
  return {z.real() * s, z.imag() * s};
}

// ---- unary element functions ----

struct SqrtElem {
  static float f(float x) { return std::sqrt(x); }
  static Cf f(Cf z) { return sqrtCf(z); }
  static void g(float dr, float, float x, float &dx) { dx += (dr * 0.5f) / std::sqrt(x); }
  static void g(Cf dr, Cf, Cf x, Cf &dx)
  {
    Cf r = sqrtCfScalar(x);
    dx += arith::divLib(scaled(dr, 0.5f), r);
  }
};
struct SqrElem {
  static float f(float x) { return x * x; }
  static Cf f(Cf z) { return {z.real() * z.real() - z.imag() * z.imag(), 2.0f * z.real() * z.imag()}; }
  static void g(float dr, float, float x, float &dx) { dx += (2.0f * dr) * x; }
  static void g(Cf dr, Cf, Cf x, Cf &dx) { dx += arith::mulLib(scaled(dr, 2.0f), x); }
};
struct CbrtElem {
  static float f(float x) { return std::cbrt(x); }
  static void g(float dr, float, float x, float &dx) { dx += (dr / 3.0f) * std::pow(std::fabs(x), -0.6666667f); }
};
struct CubeElem {
  static float f(float x) { return x * (x * x); }
  static void g(float dr, float, float x, float &dx) { dx += x * (x * (3.0f * dr)); }
};

// ---- binary element functions: (base, exponent) ----

// A unary function of the base; the exponent (a constant the emitter recognised) is not read.
template <class U>
struct OfBase {
  template <class A>
  static A f(A x, float) { return U::f(x); }
  template <class R, class A>
  static void g(R dr, R r, A x, float, A &dx, float &) { U::g(dr, r, x, dx); }
};

// e^p for the constant base e: the gradient goes into the exponent.
struct ExpOfExponent {
  static float f(float, float p) { return std::exp(p); }
  static Cf f(float, Cf p) { return expCf(p); }
  static void g(float dr, float, float, float p, float &, float &dp) { dp = std::fma(dr, std::exp(p), dp); }
  static void g(Cf dr, Cf, float, Cf p, float &, Cf &dp) { dp += arith::mulLib(dr, expCf(p)); }
};

// The general power; the gradient goes into the base alone.
struct PowElem {
  static float f(float x, float p) { return std::pow(x, p); }
  static Cf f(Cf x, float p) { return powCf(x, {p, 0.0f}); }
  static Cf f(float x, Cf p) { return powCf({x, 0.0f}, p); }
  static Cf f(Cf x, Cf p) { return powCf(x, p); }
  static void g(float dr, float, float x, float p, float &dx, float &) { dx += (dr * p) * std::pow(x, p - 1.0f); }
  static void g(Cf dr, Cf, Cf x, float p, Cf &dx, float &)
  {
    dx += arith::mulLib(scaled(dr, p), powCf(x, {p - 1.0f, 0.0f}));
  }
  static void g(Cf dr, Cf, float x, Cf p, float &dx, Cf &)
  {
    dx += arith::mulLib(arith::mulLib(dr, p), powCf({x, 0.0f}, {p.real() - 1.0f, p.imag()})).real();
  }
  static void g(Cf dr, Cf, Cf x, Cf p, Cf &dx, Cf &)
  {
    dx += arith::mulLib(arith::mulLib(dr, p), powCf(x, {p.real() - 1.0f, p.imag()}));
  }
};

// ---- rows ----

// A row of any-size matrices with the argument's own type and no gradient kernel.
SigRow anySizeRow(SigRow row)
{
  row.resultOf = firstType;
  row.grad = nullptr;
  return row;
}

// sqrt and sqr: F folded, F and CF with gradients, matrices of any size folded or element-wise.
template <class Op>
std::vector<SigRow> rootSquareRows()
{
  return {
    unConstRow<Op, float>(typeF),
    unPadRow<Op, float, Shape::scalar>(typeF),
    unPadRow<Op, Cf, Shape::scalar>(typeCF),
    anySizeRow(unConstRow<Op, float>(typeAnyMat)),
    anySizeRow(unPadRow<Op, float, Shape::general>(typeAnyMat)),
  };
}

// cbrt and cube: F alone.
template <class Op>
std::vector<SigRow> cubicRows()
{
  return {unConstRow<Op, float>(typeF), unPadRow<Op, float, Shape::scalar>(typeF)};
}

// The rows of a base over one constant exponent that the emitter replaced by a unary function: F folded
// (when both are constant), F and CF with gradients, and matrices element-wise without one.
template <class U, bool WithCF, bool WithMat>
std::vector<SigRow> constExponentRows()
{
  using Op = OfBase<U>;
  std::vector<SigRow> v;
  v.push_back(binConstRow<Op, float, float, float>(typeF, typeF, typeF));
  v.push_back(binPadRow<Op, float, float, float, Shape::scalar>(typeF, typeF, typeF));
  if constexpr (WithCF) v.push_back(binPadRow<Op, Cf, Cf, float, Shape::scalar>(typeCF, typeF, typeCF));
  if constexpr (WithMat) {
    v.push_back(bcastPadRow<Op, 0, false>(typeAnyMat));
  }
  return v;
}

std::vector<SigRow> const &expBaseRows()
{
  // The exponential kernels compute the active lanes and zero the others.
  static std::vector<SigRow> const rows = {
    binConstRow<ExpOfExponent, float, float, float>(typeF, typeF, typeF),
    binPadRow<ExpOfExponent, float, float, float, Shape::fixed, 1>(typeF, typeF, typeF),
    binConstRow<ExpOfExponent, Cf, float, Cf>(typeF, typeCF, typeCF),
    binPadRow<ExpOfExponent, Cf, float, Cf, Shape::fixed, 1>(typeF, typeCF, typeCF),
  };
  return rows;
}

std::vector<SigRow> const &generalPowRows()
{
  // Never folded, even for constant operands.
  static std::vector<SigRow> const rows = {
    binPadRow<PowElem, float, float, float, Shape::scalar>(typeF, typeF, typeF),
    binPadRow<PowElem, Cf, Cf, float, Shape::scalar>(typeCF, typeF, typeCF),
    binPadRow<PowElem, Cf, float, Cf, Shape::scalar>(typeF, typeCF, typeCF),
    binPadRow<PowElem, Cf, Cf, Cf, Shape::scalar>(typeCF, typeCF, typeCF),
  };
  return rows;
}

// The rows replacing the general power for a constant exponent v; null for other exponents.
std::vector<SigRow> const *constExponentRowsFor(float v)
{
  static std::vector<SigRow> const square = constExponentRows<SqrElem, true, true>();
  static std::vector<SigRow> const root = constExponentRows<SqrtElem, true, true>();
  static std::vector<SigRow> const cube = constExponentRows<CubeElem, false, false>();
  static std::vector<SigRow> const cubeRoot = constExponentRows<CbrtElem, false, false>();
  if (v == 2.0f) return &square;
  if (v == 0.5f) return &root;
  if (v == 3.0f) return &cube;
  if (v == 0.33333334f) return &cubeRoot;
  return nullptr;
}

float const kE = 2.7182817f;

AstNode *childAt(AstNode *node, int i)
{
  return node && node->nch > i ? node->ch[i] : nullptr;
}

// The type an argument of F is converted to: bool becomes F; other types stay.
TypeTag asScalarArg(TypeTag t)
{
  return t.isBool() ? typeF : t;
}

// Element-wise powers: element by element over equal shapes, or by one exponent per lane.
struct ArrayPowElem {
  static float f(float x, float p) { return std::pow(x, p); }
  static void g(float dr, float, float x, float p, float &dx, float &) { dx += (dr * p) * std::pow(x, p - 1.0f); }
};

// The forward polynomial basis: the first rows elements of each active lane by running products, the rest
// of the lane (further columns of a matrix type) zero; inactive lanes all zero.
struct PolyBasisFwd {
  ValSuite r, x;

  template <int N>
  void operator()(CpuState &st, Pad &pad, BatchDef<N>) const
  {
    Lanes rl = padLanes<N>(pad, r), xl = padLanes<N>(pad, x);
    uint32_t rows = r.type.rows(), n = r.type.nElem();
    eachActiveLane<N>(rl, st.template activeLanes<N>(), size_t(n) * sizeof(float), [&](int i) {
      float *p = rl.lane(i);
      setPolyBasis(std::span<float>(p, rows), xl.lane(i)[0]);
      std::memset(p + rows, 0, size_t(n - rows) * sizeof(float));
    });
  }
};

} // namespace

std::span<SigRow const> sqrtSigRows()
{
  static std::vector<SigRow> const rows = rootSquareRows<SqrtElem>();
  return rows;
}
std::span<SigRow const> sqrSigRows()
{
  static std::vector<SigRow> const rows = rootSquareRows<SqrElem>();
  return rows;
}
std::span<SigRow const> cbrtSigRows()
{
  static std::vector<SigRow> const rows = cubicRows<CbrtElem>();
  return rows;
}
std::span<SigRow const> cubeSigRows()
{
  static std::vector<SigRow> const rows = cubicRows<CubeElem>();
  return rows;
}
// The general power's rows, which the emitter runs when no special form applies.
std::span<SigRow const> powSigRows()
{
  return generalPowRows();
}
std::span<SigRow const> comppowSigRows()
{
  using Op = ArrayPowElem;
  static std::vector<SigRow> const rows = [] {
    std::vector<SigRow> v;
    auto arrays = [&]<uint32_t NE>(TypeTag t) {
      v.push_back(binConstRow<Op, float, float, float>(t, t, t));
      v.push_back(binPadRow<Op, float, float, float, Shape::fixed, NE, false>(t, t, t));
    };
    arrays.template operator()<2>(typeVec2);
    arrays.template operator()<3>(typeVec3);
    arrays.template operator()<4>(typeVec4);
    v.push_back(withSizes(binPadRow<Op, float, float, float, Shape::general, 0, false>(typeAnyMat, typeAnyMat, typeUndef),
                          sameSize, firstType));
    auto byScalar = [&]<uint32_t NE>(TypeTag t) {
      v.push_back(bcastConstRow<Op>(t));
      v.push_back(bcastPadRow<Op, NE>(t));
    };
    byScalar.template operator()<2>(typeVec2);
    byScalar.template operator()<3>(typeVec3);
    byScalar.template operator()<4>(typeVec4);
    v.push_back(bcastPadRow<Op, 0>(typeAnyMat));
    // F .^ F, the first form of the usage text: folded, or active lanes with the base's gradient.
    v.push_back(binConstRow<Op, float, float, float>(typeF, typeF, typeF));
    v.push_back(binPadRow<Op, float, float, float, Shape::fixed, 1>(typeF, typeF, typeF));
    return v;
  }();
  return rows;
}

// ---- sqrt, sqr ----

TypeTag CellTypeAnalyzer::eval_sqrt(AstNode *node)
{
  return asScalarArg(eval(childAt(node, 0)));
}
TypeTag CellTypeAnalyzer::eval_sqr(AstNode *node)
{
  return asScalarArg(eval(childAt(node, 0)));
}
ValSuite NodeEmitter::emit_sqrt()
{
  return runSigTable(*this, sqrtSigRows());
}
ValSuite NodeEmitter::emit_sqr()
{
  return runSigTable(*this, sqrSigRows());
}

// ---- cbrt, cube ----

TypeTag CellTypeAnalyzer::eval_cbrt(AstNode *node)
{
  TypeTag t = eval(childAt(node, 0));
  return t.isCF() ? t : typeF;
}
TypeTag CellTypeAnalyzer::eval_cube(AstNode *node)
{
  TypeTag t = eval(childAt(node, 0));
  return t.isCF() ? t : typeF;
}
ValSuite NodeEmitter::emit_cbrt()
{
  return runSigTable(*this, cbrtSigRows());
}
ValSuite NodeEmitter::emit_cube()
{
  return runSigTable(*this, cubeSigRows());
}

// ---- pow and ^ ----

// What the emitter gives: a real base with a complex exponent is complex; the constant exponent 1 returns
// the base itself; a constant 2 or 0.5 keeps a real matrix base's type.
TypeTag CellTypeAnalyzer::eval_pow(AstNode *node)
{
  AstNode *base = childAt(node, 0);
  if (!base) return typeUndef;
  TypeTag tb = eval(base);
  AstNode *ex = childAt(node, 1);
  if (!ex || node->nch != 2) return tb;
  TypeTag te = eval(ex);
  if (ex->t == AstType::number && ex->data.f == 1.0f) return tb;
  TypeTag types[] = {tb, te};
  TypeTag t = sigTableType(generalPowRows(), types);
  return t.isError() ? tb : t;
}

ValSuite NodeEmitter::emit_pow()
{
  if (evalArgs() == 2) {
    if (auto b = st.out.getConstantF(args[0]); b && *b == kE) {
      if (auto r = trySigTable(*this, expBaseRows())) return *r;
    }
    if (auto v = st.out.getConstantF(args[1])) {
      // x ^ 1 is x itself, whatever its type: no value, no kernel.
      if (*v == 1.0f) return args[0];
      if (auto const *rows = constExponentRowsFor(*v)) {
        if (auto r = trySigTable(*this, *rows)) return *r;
      }
    }
  }
  return runSigTable(*this, generalPowRows());
}

// ---- .^ ----

TypeTag CellTypeAnalyzer::eval_comppow(AstNode *node)
{
  return sigTableRule(*this, node, comppowSigRows());
}
ValSuite NodeEmitter::emit_comppow()
{
  return runSigTable(*this, comppowSigRows());
}
std::string AstHelp::help_comppow(AstNode *)
{
  return "Usage:\n"
         "  (x ∊ F) .^ (exponent ∊ F)\n"
         "  (x ∊ vec) .^ (exponent ∊ F)\n"
         "  (x ∊ mat) .^ (exponent ∊ F)\n"
         "  (x ∊ vec) .^ (exponent ∊ vec)\n"
         "  (x ∊ mat) .^ (exponent ∊ mat)";
}

// ---- vecN.polybasis ----

TypeTag CellTypeAnalyzer::eval_polybasis(AstNode *node)
{
  return node->data.tt;
}
ValSuite NodeEmitter::emit_polybasis()
{
  TypeTag t = node->data.tt;
  if (!matchArgs({typeF}, false, ValScope::pad) || !t.isMat() || t.nElem() == 0) return setInvalidArgs(nullptr);
  ValSuite r = allocResult(t, ValScope::pad);
  if (r.type.isError()) return r;
  st.evalop(PolyBasisFwd{r, args[0]});
  return r;
}
std::string AstHelp::help_polybasis(AstNode *)
{
  return "Usage:\n  vecN.polybasis(x ∊ F) -- returns [1, x, x^2, x^3, ...]";
}
