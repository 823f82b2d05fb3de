// Every signature row of the element-function families (rounding, trigonometry, exponentials,
// activations, interpolation, complex parts, the normal distribution, windows), run on hand-made pads:
// the ordered row lists, folds and forward kernels at widths 1, 4 and 8 with partial lanes against a
// per-element reference bit for bit (scalar operands shared by every element, canaries around the
// result, zeros over the lanes not computed), and every gradient kernel against finite differences.
// Values against independent references are checked in elemfn_oracle_test.cpp.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/window_fn.h"
#include "ops/complex_elem.h"
#include "ops/complex_parts.h"
#include "support/elem_ops.h"
#include "support/row_checks.h"

namespace {

using namespace rowcheck;
using arithtest::OracleBlock;
using Args = std::array<Cf, 3>;

// Builds a list of operations with the signature rows expected of each, pairs it with one-element
// definitions in plain scalar code, and hands both to the shared row checkers through one Family.
// The order in which a spec pushes its rows is the order expected of the operation. Blocks and
// definitions meet by text: oracleKey turns an operation and its operand types into a key, and
// runDefs looks such a key up in defs for each block it is given. The specs, definitions and
// family are function-local statics, built on first use and then shared by the tests.
TypeTag const fixedVecs[] = {typeVec2, typeVec3, typeVec4};
TypeTag const fixedMats[] = {typeMat2, typeMat3, typeMat4};

// Row makers: scope and operand types; `grad` says whether the pad row has a gradient kernel.
RowSpec row(ValScope s, std::vector<TypeTag> const &ts, bool grad, uint32_t noGrad = 0)
{
  // ts must hold at least one type. A missing second operand becomes typeUndef and a third is
  // stored only when given, so one maker serves rows of one to three operands.
  RowSpec r{s, ts[0], ts.size() > 1 ? ts[1] : typeUndef, {}};
  if (ts.size() > 2) r.tc = ts[2];
  // Callers ask for a gradient only on pad rows. noGrad is a bit mask over the operands: 0b10
  // excepts the second, 0b110 the second and third.
  r.grad = grad ? RowGrad::some : RowGrad::none;
  r.noGrad = noGrad;
  return r;
}
// A run-time sized row: the first operand any real matrix, the second `second` (a matrix of the first's
// size, F or nothing), the third `third`.
RowSpec anyRow(ValScope s, TypeTag second, TypeTag third, bool grad, uint32_t noGrad = 0)
{
  RowSpec r = row(s, {typeAnyMat}, grad, noGrad);
  // The second operand ends up absent, F or any matrix; a specific matrix type passed in is
  // widened to typeAnyMat.
  r.tb = second.isUndef() ? typeUndef : second.isF() ? typeF : typeAnyMat;
  r.tc = third;
  // The row names no size, so concrete types are listed to run it with: five elements, a 2 by 3
  // matrix and a single element, none of which is a fixed shape. A matrix second operand repeats
  // the first's type because the two sizes must agree, while F stays F.
  for (TypeTag t : {vec5, mat2x3, vec1}) r.inst.push_back({t, second.isUndef() ? typeUndef : second.isF() ? typeF : t});
  return r;
}
// Rows of NA operands of each fixed shape (vec2..vec4, and mat2..mat4 when mats): constant then pad
// when withConst.
void fixedRows(std::vector<RowSpec> &v, int na, bool withConst, bool mats, bool grad)
{
  // The constant row goes directly before the pad row of the same shape and carries no gradient.
  // With one operand and both withConst and mats set, this gives twelve rows: constant vec2, pad
  // vec2, constant vec3 and so on to pad mat4.
  auto one = [&](TypeTag t) {
    std::vector<TypeTag> ts(size_t(na), t);
    if (withConst) v.push_back(row(C, ts, false));
    v.push_back(row(P, ts, grad));
  };
  for (TypeTag t : fixedVecs) one(t);
  if (mats)
    for (TypeTag t : fixedMats) one(t);
}

std::vector<RowSpec> roundingSpec()
{
  // Ten rows in all: F, vec2, vec3, vec4 and any size, each as constant then pad, none with a
  // gradient kernel.
  std::vector<RowSpec> s = {row(C, {typeF}, false), row(P, {typeF}, false)};
  fixedRows(s, 1, true, false, false);
  s.push_back(anyRow(C, typeUndef, typeUndef, false));
  s.push_back(anyRow(P, typeUndef, typeUndef, false));
  return s;
}
std::vector<RowSpec> minMaxSpec()
{
  // Only the scalar pad row has a gradient here. The run-time sized form has a pad row alone, and
  // its second operand is a matrix of the first's type, not F.
  std::vector<RowSpec> s = {row(C, {typeF, typeF}, false), row(P, {typeF, typeF}, true)};
  fixedRows(s, 2, true, false, false);
  s.push_back(anyRow(P, typeAnyMat, typeUndef, false));
  return s;
}
// sin, cos, sinh, cosh: F and CF with gradients, then any real matrix folded or at run time.
std::vector<RowSpec> trigSpec(bool complex)
{
  std::vector<RowSpec> s = {row(P, {typeF}, true)};
  // The complex row comes directly after the F row. Without it, as for tan and tanh, the list has
  // three rows instead of four.
  if (complex) s.push_back(row(P, {typeCF}, true));
  s.push_back(anyRow(C, typeUndef, typeUndef, false));
  s.push_back(anyRow(P, typeUndef, typeUndef, false));
  return s;
}
std::vector<RowSpec> alphaSpec()
{
  // The one-operand forms use a fixed factor on the negative side (1 for elu and 0.01 for lrelu in
  // the definitions below). The two-operand forms take it as F and mask it with 0b10, so only the
  // first operand's gradient counts.
  return {row(P, {typeF}, true),
          row(C, {typeF, typeF}, false),
          row(P, {typeF, typeF}, true, 0b10),
          anyRow(P, typeUndef, typeUndef, true),
          anyRow(P, typeF, typeUndef, true, 0b10)};
}
std::vector<RowSpec> lerpSpec()
{
  std::vector<RowSpec> s = {row(P, {typeF, typeF, typeF}, false), row(P, {typeCF, typeCF, typeF}, false)};
  // Both arrays decay to pointers inside this braced list, so their length is lost and the inner
  // loop states 3 itself. Adding a shape to either array needs that count changed too. The
  // interpolation factor stays F for each shape.
  for (auto const &list : {fixedVecs, fixedMats})
    for (size_t i = 0; i < 3; i++) s.push_back(row(P, {list[i], list[i], typeF}, false));
  s.push_back(anyRow(P, typeAnyMat, typeF, false));
  return s;
}
std::vector<RowSpec> clampSpec()
{
  // The bounds have the value's own type in the fixed vector rows but are F in the run-time sized
  // row. Only the scalar row has a gradient, and the mask 0b110 leaves both bounds out of it.
  std::vector<RowSpec> s = {row(P, {typeF, typeF, typeF}, true, 0b110)};
  fixedRows(s, 3, false, false, false);
  s.push_back(anyRow(P, typeF, typeF, false));
  return s;
}
std::vector<RowSpec> windowSpec(bool alpha)
{
  std::vector<RowSpec> s = {row(C, {typeF}, false), row(P, {typeF}, false)};
  // The two-operand rows follow the one-operand rows, so a window with alpha has four rows and one
  // without has two.
  if (alpha) {
    s.push_back(row(C, {typeF, typeF}, false));
    s.push_back(row(P, {typeF, typeF}, false));
  }
  return s;
}

std::vector<OpSpec> const &elemFnSpecs()
{
  // The list is built on the first call, so a failure recorded while building it is reported in
  // whichever test asks first.
  static std::vector<OpSpec> const specs = [] {
    std::vector<OpSpec> v;
    auto addOther = [&](char const *name, std::span<SigRow const> (*rows)(), std::vector<RowSpec> s,
                        bool activeScalars, bool aliasGrad = true, bool positive = false, bool small = false) {
      v.push_back({name, rows, std::move(s), activeScalars, aliasGrad, positive, small});
    };
    // An operation of the table: its rows are the table row's.
    auto add = [&](char const *name, std::vector<RowSpec> s, bool activeScalars, bool aliasGrad = true,
                   bool positive = false, bool small = false) {
      elemops::ElemOp const *op = elemops::find(name);
      // An unknown name fails the test but leaves the other operations listed; returning here also
      // keeps the null op from being read below.
      if (!op) {
        ADD_FAILURE() << name << " is no element-wise operation of the table";
        return;
      }
      addOther(name, op->rows, std::move(s), activeScalars, aliasGrad, positive, small);
    };
    {
      // The pad rows for F, CF and the fixed vectors have gradients, the run-time sized ones do
      // not. CF and the fixed vectors have no constant row.
      std::vector<RowSpec> s = {row(C, {typeF}, false), row(P, {typeF}, true), row(P, {typeCF}, true)};
      for (TypeTag t : fixedVecs) s.push_back(row(P, {t}, true));
      s.push_back(anyRow(C, typeUndef, typeUndef, false));
      s.push_back(anyRow(P, typeUndef, typeUndef, false));
      add("abs", s, false);
    }
    {
      std::vector<RowSpec> s = {row(C, {typeF}, false), row(P, {typeF}, true)};
      fixedRows(s, 1, true, true, false);
      s.push_back(anyRow(C, typeUndef, typeUndef, false));
      s.push_back(anyRow(P, typeUndef, typeUndef, false));
      add("sign", s, true);
    }
    add("floor", roundingSpec(), false);
    add("ceil", roundingSpec(), false);
    add("round", roundingSpec(), false);
    add("fract", roundingSpec(), false);
    // A tie gives each operand the whole gradient.
    add("max", minMaxSpec(), false, false);
    add("min", minMaxSpec(), false, false);
    add("clamp", clampSpec(), true);
    add("exp", {row(P, {typeF}, true), row(P, {typeCF}, true)}, false);
    // The last flag set here is positive, because a real logarithm is finite only above zero.
    add("log", {row(P, {typeF}, true)}, false, true, true);
    add("log10", {row(P, {typeF}, true)}, false, true, true);
    add("relu", {row(P, {typeF}, true), anyRow(P, typeUndef, typeUndef, true)}, true);
    add("elu", alphaSpec(), true);
    add("lrelu", alphaSpec(), true);
    add("step", {row(C, {typeF, typeF}, false), row(P, {typeF, typeF}, false)}, true);
    add("smoothstep", {row(P, {typeF, typeF, typeF}, false)}, true);
    add("lerp", lerpSpec(), true);
    add("easein", {row(C, {typeF}, false), row(P, {typeF}, false)}, true);
    add("easeout", {row(C, {typeF}, false), row(P, {typeF}, false)}, true);
    for (char const *name : {"real", "imag"})
      add(name, {row(C, {typeF}, false), row(C, {typeCF}, false), row(P, {typeF}, true), row(P, {typeCF}, true)}, true);
    add("arg", {row(P, {typeF}, false), row(P, {typeCF}, false)}, false);
    add("conj", {row(C, {typeF}, false), row(P, {typeF}, false), row(C, {typeCF}, false), row(P, {typeCF}, false)}, true);
    add("polar", {row(C, {typeF, typeF}, false), row(P, {typeF, typeF}, false)}, true);
    {
      // This row has no operands, so it is written out by hand: row() reads ts[0] and cannot take
      // an empty list. Its signature rows are passed directly instead of being looked up by name.
      RowSpec unit{C, typeUndef, typeUndef, {}};
      addOther("im", imSigRows, {unit}, true);
    }
    add("sin", trigSpec(true), false);
    add("cos", trigSpec(true), false);
    // The last flag is small, set for tan alone: tan has poles at odd multiples of pi/2, near
    // which finite differences say little about the slope.
    add("tan", trigSpec(false), false, true, false, true);
    add("sinh", trigSpec(true), false);
    add("cosh", trigSpec(true), false);
    add("tanh", trigSpec(false), false);
    add("normangle", {row(P, {typeF}, true)}, true);
    add("normangle2", {row(P, {typeF}, true)}, true);
    add("atan2", {row(C, {typeF, typeF}, false), row(P, {typeF, typeF}, false)}, true);
    for (char const *name : {"normalpdf", "normallogpdf", "normalcdf"})
      add(name, {row(P, {typeF, typeF, typeF}, false)}, true);
    add("lanczosWindow", windowSpec(false), true);
    add("rectangularWindow", windowSpec(false), true);
    add("nuttallWindow", windowSpec(false), true);
    add("tukeyWindow", windowSpec(true), true);
    return v;
  }();
  return specs;
}

// ---- the per-element reference ----

float re(Cf z)
{
  return z.real();
}
float nanFirst(float a, float b, bool larger)
{
  // A NaN in the first operand wins over one in the second. On a tie both branches below keep a,
  // so max(-0, +0) gives -0 and max(+0, -0) gives +0, a difference that a comparison of bits can
  // see.
  if (std::isnan(a)) return a;
  if (std::isnan(b)) return b;
  return larger ? (a < b ? b : a) : (b < a ? b : a);
}
float wrap(float a, float t)
{
  float const pi = 3.14159274f, twoPi = 6.28318548f;
  // Shifting by pi before fmodf and back afterwards maps the angle into one turn around zero. For
  // a = 4 and t = pi, fmodf(7.14159, 6.28319) is 0.85841, and the result is -2.28319. With t = 3
  // pi the same 4 is returned unchanged, since only angles beyond t are wrapped.
  if (a > t) return fmodf(a + pi, twoPi) + -pi;
  // The negative side mirrors the positive one because fmodf keeps the sign of its dividend; pi -
  // a is positive here. For a = -4 the result is 2.28319. A NaN fails both comparisons and is
  // returned as it is.
  if (a < -t) return -(fmodf(pi - a, twoPi) + -pi);
  return a;
}
float easeIn(float x)
{
  if (x <= 0.0f) return 0.0f;
  if (x >= 1.0f) return 1.0f;
  // Half a cosine wave rising from 0 to 1: x = 0.25 gives (1 - 0.70711) / 2, about 0.146, and x =
  // 0.5 gives about 0.5. The two tests above make the ends exact and hold the value outside them;
  // NaN passes both and comes out of cosf as NaN.
  return (1.0f - cosf(x * 3.14159274f)) * 0.5f;
}
float lerpEach(float v0, float v1, float t)
{
  // The product is written apart from the sum here, while the scalar lerp:FF definition uses
  // std::fma. The two can differ in the last bit, so the scalar and sized forms need their own
  // definitions.
  return v0 + t * (v1 - v0);
}

// One element's value by its definition; `cplx` when the result is complex.
struct Def {
  // When false, runDefs stores only the real part of what fn returns, so a block's result has one
  // float per element instead of two.
  bool cplx;
  Cf (*fn)(Args const &);
};

// Definitions by oracle key: the operation, the first two operands' letters (F, C), '*' for a vector or
// matrix first operand.
std::map<std::string, Def> const &defs()
{
  static std::map<std::string, Def> const d = {
    {"abs:F", {false, [](Args const &x) { return Cf(std::fabs(re(x[0]))); }}},
    {"abs:F*", {false, [](Args const &x) { return Cf(std::fabs(re(x[0]))); }}},
    {"abs:C", {false, [](Args const &x) { return Cf(hypotf(x[0].real(), x[0].imag())); }}},
    {"sign:F", {false, [](Args const &x) { return Cf(std::copysign(1.0f, re(x[0]))); }}},
    {"sign:F*", {false, [](Args const &x) { return Cf(std::copysign(1.0f, re(x[0]))); }}},
    {"floor:F", {false, [](Args const &x) { return Cf(std::floor(re(x[0]))); }}},
    {"floor:F*", {false, [](Args const &x) { return Cf(std::floor(re(x[0]))); }}},
    {"ceil:F", {false, [](Args const &x) { return Cf(std::ceil(re(x[0]))); }}},
    {"ceil:F*", {false, [](Args const &x) { return Cf(std::ceil(re(x[0]))); }}},
    {"round:F", {false, [](Args const &x) { return Cf(std::round(re(x[0]))); }}},
    {"round:F*", {false, [](Args const &x) { return Cf(std::round(re(x[0]))); }}},
    {"fract:F", {false, [](Args const &x) { return Cf(re(x[0]) - std::floor(re(x[0]))); }}},
    {"fract:F*", {false, [](Args const &x) { return Cf(re(x[0]) - std::floor(re(x[0]))); }}},
    {"max:FF", {false, [](Args const &x) { return Cf(nanFirst(re(x[0]), re(x[1]), true)); }}},
    {"max:FF*", {false, [](Args const &x) { return Cf(nanFirst(re(x[0]), re(x[1]), true)); }}},
    {"min:FF", {false, [](Args const &x) { return Cf(nanFirst(re(x[0]), re(x[1]), false)); }}},
    {"min:FF*", {false, [](Args const &x) { return Cf(nanFirst(re(x[0]), re(x[1]), false)); }}},
    {"clamp:FF",
     {false,
      [](Args const &x) {
        // The lower bound is tested first and wins when the bounds cross: value 0 with bounds 2
        // and 1 gives 2. The sized form below gives 1 for the same input, so the two definitions
        // cannot be merged.
        float v = re(x[0]), lo = re(x[1]), hi = re(x[2]);
        return Cf(v < lo ? lo : hi < v ? hi : v);
      }}},
    {"clamp:FF*",
     {false,
      [](Args const &x) {
        // This takes the larger of value and lower bound, then the smaller of that and the upper
        // bound, so the upper bound wins when the bounds cross. Value 0 with bounds 2 and 1 goes
        // to 2 and then to 1.
        float m = re(x[0]) < re(x[1]) ? re(x[1]) : re(x[0]);
        return Cf(re(x[2]) < m ? re(x[2]) : m);
      }}},
    {"exp:F", {false, [](Args const &x) { return Cf(std::exp(re(x[0]))); }}},
    {"exp:C", {true, [](Args const &x) { return std::exp(x[0]); }}},
    {"log:F", {false, [](Args const &x) { return Cf(std::log(re(x[0]))); }}},
    {"log10:F", {false, [](Args const &x) { return Cf(log10f(re(x[0]))); }}},
    {"relu:F", {false, [](Args const &x) { return Cf(re(x[0]) < 0.0f ? 0.0f : re(x[0])); }}},
    {"relu:F*", {false, [](Args const &x) { return Cf(re(x[0]) < 0.0f ? 0.0f : re(x[0])); }}},
    {"elu:F", {false, [](Args const &x) { return Cf(re(x[0]) >= 0.0f ? re(x[0]) : std::exp(re(x[0])) - 1.0f); }}},
    {"elu:F*", {false, [](Args const &x) { return Cf(re(x[0]) >= 0.0f ? re(x[0]) : std::exp(re(x[0])) - 1.0f); }}},
    {"elu:FF",
     {false, [](Args const &x) { return Cf(re(x[0]) >= 0.0f ? re(x[0]) : (std::exp(re(x[0])) - 1.0f) * re(x[1])); }}},
    {"elu:FF*",
     {false, [](Args const &x) { return Cf(re(x[0]) >= 0.0f ? re(x[0]) : (std::exp(re(x[0])) - 1.0f) * re(x[1])); }}},
    {"lrelu:F", {false, [](Args const &x) { return Cf(re(x[0]) >= 0.0f ? re(x[0]) : re(x[0]) * 0.01f); }}},
    {"lrelu:F*", {false, [](Args const &x) { return Cf(re(x[0]) >= 0.0f ? re(x[0]) : re(x[0]) * 0.01f); }}},
    {"lrelu:FF", {false, [](Args const &x) { return Cf(re(x[0]) * (re(x[0]) >= 0.0f ? 1.0f : re(x[1]))); }}},
    {"lrelu:FF*", {false, [](Args const &x) { return Cf(re(x[0]) * (re(x[0]) >= 0.0f ? 1.0f : re(x[1]))); }}},
    {"step:FF", {false, [](Args const &x) { return Cf(re(x[0]) > re(x[1]) ? 0.0f : 1.0f); }}},
    {"smoothstep:FF",
     {false,
      [](Args const &x) {
        // The first two operands are the edges and the third is the value. With edges 0 and 4 and
        // value 1, d is 0.25 and the result is 0.0625 * 2.5 = 0.15625. If d is NaN, as when 0 is
        // divided by 0 at equal edges, neither clamp applies and NaN comes out.
        float d = (re(x[2]) - re(x[0])) / (re(x[1]) - re(x[0]));
        float c = d > 1.0f ? 1.0f : d;
        if (d < 0.0f) c = 0.0f;
        return Cf((c * c) * std::fma(c, -2.0f, 3.0f));
      }}},
    {"lerp:FF", {false, [](Args const &x) { return Cf(std::fma(re(x[2]), re(x[1]) - re(x[0]), re(x[0]))); }}},
    {"lerp:FF*", {false, [](Args const &x) { return Cf(lerpEach(re(x[0]), re(x[1]), re(x[2]))); }}},
    {"lerp:CC",
     {true,
      [](Args const &x) {
        // Real and imaginary parts are interpolated separately with the same real factor, using
        // the unfused formula of the sized rows.
        return Cf(lerpEach(x[0].real(), x[1].real(), re(x[2])), lerpEach(x[0].imag(), x[1].imag(), re(x[2])));
      }}},
    {"easein:F", {false, [](Args const &x) { return Cf(easeIn(re(x[0]))); }}},
    {"easeout:F", {false, [](Args const &x) { return Cf(1.0f - easeIn(re(x[0]))); }}},
    {"real:F", {false, [](Args const &x) { return Cf(re(x[0])); }}},
    {"real:C", {false, [](Args const &x) { return Cf(x[0].real()); }}},
    {"imag:F", {false, [](Args const &x) { return Cf(re(x[0]) * 0.0f); }}},
    {"imag:C", {false, [](Args const &x) { return Cf(x[0].imag()); }}},
    {"arg:F", {false, [](Args const &x) { return Cf(re(x[0]) * 0.0f); }}},
    {"arg:C", {false, [](Args const &x) { return Cf(atan2f(x[0].imag(), x[0].real())); }}},
    {"conj:F", {true, [](Args const &x) { return Cf(re(x[0]), 0.0f); }}},
    {"conj:C", {true, [](Args const &x) { return Cf(x[0].real(), -x[0].imag()); }}},
    {"polar:FF", {true, [](Args const &x) { return std::polar(re(x[0]), re(x[1])); }}},
    {"sin:F", {false, [](Args const &x) { return Cf(std::sin(re(x[0]))); }}},
    {"sin:F*", {false, [](Args const &x) { return Cf(std::sin(re(x[0]))); }}},
    {"sin:C", {true, [](Args const &x) { return std::sin(x[0]); }}},
    {"cos:F", {false, [](Args const &x) { return Cf(std::cos(re(x[0]))); }}},
    {"cos:F*", {false, [](Args const &x) { return Cf(std::cos(re(x[0]))); }}},
    {"cos:C", {true, [](Args const &x) { return std::cos(x[0]); }}},
    {"tan:F", {false, [](Args const &x) { return Cf(std::tan(re(x[0]))); }}},
    {"tan:F*", {false, [](Args const &x) { return Cf(std::tan(re(x[0]))); }}},
    {"sinh:F", {false, [](Args const &x) { return Cf(std::sinh(re(x[0]))); }}},
    {"sinh:F*", {false, [](Args const &x) { return Cf(std::sinh(re(x[0]))); }}},
    {"sinh:C", {true, [](Args const &x) { return std::sinh(x[0]); }}},
    {"cosh:F", {false, [](Args const &x) { return Cf(std::cosh(re(x[0]))); }}},
    {"cosh:F*", {false, [](Args const &x) { return Cf(std::cosh(re(x[0]))); }}},
    {"cosh:C", {true, [](Args const &x) { return std::cosh(x[0]); }}},
    {"tanh:F", {false, [](Args const &x) { return Cf(std::tanh(re(x[0]))); }}},
    {"tanh:F*", {false, [](Args const &x) { return Cf(std::tanh(re(x[0]))); }}},
    {"normangle:F", {false, [](Args const &x) { return Cf(wrap(re(x[0]), 3.14159274f)); }}},
    {"normangle2:F", {false, [](Args const &x) { return Cf(wrap(re(x[0]), 3.0f * 3.14159274f)); }}},
    {"atan2:FF", {false, [](Args const &x) { return Cf(atan2f(re(x[0]), re(x[1]))); }}},
    {"normalpdf:FF",
     {false,
      [](Args const &x) {
        // z is the distance from the second operand in units of the third. At z = 0 with a third
        // operand of 1 the density is 1 / 2.50662827, about 0.3989. The grouping of the products
        // decides the rounding, so regrouping them can change the last bits.
        float z = (re(x[0]) - re(x[1])) / re(x[2]);
        return Cf((1.0f / (re(x[2]) * 2.50662827f)) * expf((z * z) * -0.5f));
      }}},
    {"normallogpdf:FF",
     {false,
      [](Args const &x) {
        float z = (re(x[0]) - re(x[1])) / re(x[2]);
        // The logarithm is formed directly, not taken of the density, so far tails stay finite. At
        // z = 20 with a third operand of 1 this gives about -200.92, where expf(-200) would
        // already be 0 in float and its logarithm minus infinity.
        return Cf(std::fma(z * z, -0.5f, -logf(re(x[2]) * 2.50662827f)));
      }}},
    {"normalcdf:FF",
     {false, [](Args const &x) { return Cf((erff((re(x[0]) - re(x[1])) / (re(x[2]) * 1.41421354f)) + 1.0f) * 0.5f); }}},
    {"lanczosWindow:F", {false, [](Args const &x) { return Cf(float(lanczosWindow(double(re(x[0]))))); }}},
    {"rectangularWindow:F", {false, [](Args const &x) { return Cf(float(rectangularWindow(double(re(x[0]))))); }}},
    {"nuttallWindow:F", {false, [](Args const &x) { return Cf(float(nuttallWindow(double(re(x[0]))))); }}},
    {"tukeyWindow:F", {false, [](Args const &x) { return Cf(float(tukeyWindow(double(re(x[0])), 0.5))); }}},
    {"tukeyWindow:FF",
     {false, [](Args const &x) { return Cf(float(tukeyWindow(double(re(x[0])), double(re(x[1]))))); }}},
  };
  return d;
}

std::string oracleKey(std::string const &op, TypeTag ta, TypeTag tb)
{
  // Two vec3 operands of max give "max:FF*". The star depends on the first operand alone, and a
  // third operand leaves no trace in the key, which is why clamp and lerp have only two letters.
  return op + ":" + oracleTypes(ta, tb) + (ta.isSizedKind() ? "*" : "");
}

// Each block element by element: operands already repeated where shared.
std::vector<std::vector<float>> runDefs(std::vector<OracleBlock> const &blocks)
{
  std::vector<std::vector<float>> out;
  for (OracleBlock const &b : blocks) {
    auto it = defs().find(b.op);
    // The result slot is added before the lookup is tested, so a block without a definition leaves
    // an empty entry and later results still line up with their blocks.
    out.emplace_back();
    if (it == defs().end()) {
      ADD_FAILURE() << "no reference for " << b.op;
      continue;
    }
    std::vector<float> const *ops[] = {&b.a, &b.b, &b.c};
    // Complex operands are stored as pairs of floats, so six floats of type C are three elements.
    // The count comes from the first operand, and the others must hold at least as many elements.
    size_t n = b.a.size() / (b.types[0] == 'C' ? 2 : 1);
    for (size_t k = 0; k < n; k++) {
      Args x{};
      // types needs a letter for the third operand as well, unlike the key: an operand it does not
      // name stays at the zero set by Args x{}, and a definition that reads it would compute with
      // 0.
      for (size_t j = 0; j < b.types.size(); j++) {
        auto const &v = *ops[j];
        x[j] = b.types[j] == 'C' ? Cf(v[2 * k], v[2 * k + 1]) : Cf(v[k]);
      }
      Cf r = it->second.fn(x);
      out.back().push_back(r.real());
      if (it->second.cplx) out.back().push_back(r.imag());
    }
  }
  return out;
}

Family const &elemFamily()
{
  // oracleKey and runDefs belong together: a key with no entry in defs makes runDefs fail the
  // test.
  static Family const fam{elemFnSpecs(), oracleKey, runDefs, {}};
  return fam;
}

TEST(ElemFnRows, EachOperationListsItsSignaturesInOrder)
{
  checkRowLists(elemFamily());
}

// A new operation of these families in the table is checked here once its rows are listed above.
TEST(ElemFnRows, EveryOperationOfTheTablesFamiliesIsListed)
{
  std::set<std::string_view> const families = {"trig",        "exp_log",     "elem_round",    "interp_easing",
                                                "activations", "normal_dist", "complex_parts", "windows"};
  std::set<std::string_view> listed, seen;
  // Only names are collected here, so this test proves that an operation is listed, not that its
  // rows are right.
  for (OpSpec const &op : elemFnSpecs()) listed.insert(op.name);
  for (elemops::ElemOp const &op : elemops::table) {
    if (!families.count(op.family)) continue;
    seen.insert(op.family);
    EXPECT_TRUE(listed.count(op.name)) << op.name << " (" << op.family << ") has no listed rows";
  }
  // A family named here that no table row has is a misspelling.
  EXPECT_EQ(seen, families);
}

TEST(ElemFnRows, KernelsAndFoldsMatchTheDefinitionsAtEveryWidth)
{
  checkKernelsAgainstOracle(elemFamily(), 300);
}

TEST(ElemFnRows, EveryGradientKernelMatchesFiniteDifferences)
{
  // The specs above mark 39 pad rows as having a gradient. The lower bound on the returned number
  // keeps the test from passing when the checker has found next to nothing to do.
  EXPECT_GT(checkGradients(elemFamily(), 9000), 30);
}

// The run-time sized rows demand equal sizes where two matrices meet, and take the first's type.
TEST(ElemFnRows, SizedRowsTakeTheFirstOperandsTypeAndEqualSizes)
{
  for (auto rows : {maxSigRows(), minSigRows(), lerpSigRows()}) {
    // The run-time sized row is the last one in each of these lists, as the specs above also
    // expect.
    SigRow const &general = rows.back();
    ASSERT_TRUE(general.sizeOk);
    std::vector<ValSuite> args(general.nTypes);
    args[0].type = typeMat(2, 3);
    args[1].type = typeMat(2, 3);
    if (general.nTypes > 2) args[2].type = typeF;
    EXPECT_TRUE(general.sizeOk(args));
    EXPECT_EQ(resultType(general, args), typeMat(2, 3));
    // A 3 by 2 matrix has the same six elements as a 2 by 3 one, so this shows that the shapes are
    // compared and not just the element counts.
    args[1].type = typeMat(3, 2);
    EXPECT_FALSE(general.sizeOk(args));
  }
  std::vector<ValSuite> args(3);
  args[0].type = vec5;
  args[1].type = args[2].type = typeF;
  // Here only the first operand is a matrix and both bounds are F, so the result must take its
  // size from the first.
  EXPECT_EQ(resultType(clampSigRows().back(), args), vec5);
}

} // namespace
