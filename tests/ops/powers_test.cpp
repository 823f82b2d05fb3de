// Square roots, squares, cube roots, cubes, pow and ^, .^ and the polynomial basis in compiled sheets:
// worked values, folding, lanes, gradients, type rules, refused calls, and the library functions against
// double-precision references.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "elem_values.h"
#include "formula/ast_help.h"
#include "ops/float_specials.h"
#include "ops/powers.h"
#include "support/python.h"

using namespace elemtest;

namespace {

// Through a volatile, so that the compiler does not fold library calls on literals itself.
float v(float x)
{
  volatile float y = x;
  return y;
}

// A parameter cell's formula: a run-time value (not folded).
std::string param(float x)
{
  return "(" + floatLiteral(x) + " ~ 0.1)";
}

TEST(PowersSqrtSqr, ValuesAndFolding)
{
  // The sign of a zero imaginary part picks the side of the branch cut: -4 + 0im gives 2im and -4
  // - 0im gives -2im. Matrix values are listed column by column, and each inner list of a literal
  // is one column, so three lists of two make a mat2x3.
  expectCases({{"sqrt(4)", true, "F", {2}},
               {"sqrt(-1)", true, "F", {kNaN}},
               {"sqrt(-0)", true, "F", {-0.0f}},
               {"sqrt(1 / 0)", true, "F", {kInf}},
               {"sqrt(3 + 4im)", false, "CF", {2, 1}},
               {"sqrt(-3 + 4im)", false, "CF", {1, 2}},
               {"sqrt(-4 + 0im)", false, "CF", {0, 2}},
               {"sqrt(-4 - 0im)", false, "CF", {0, -2}},
               {"sqrt(0 * 1im)", false, "CF", {0, 0}},
               {"sqrt(0 / 0 + 1im)", false, "CF", {kNaN, kNaN}},
               {"sqrt([4, 9, -1])", true, "vec3", {2, 3, kNaN}},
               {"sqrt([[1, 4], [9, 16], [25, 36]])", true, "mat2x3", {1, 2, 3, 4, 5, 6}}},
              AstType::sqrt);
  // (1 + 2im) squared is 1 - 4 + 4im = -3 + 4im. A comparison result counts as the number 1 and
  // the square comes back as F.
  expectCases({{"sqr(3)", true, "F", {9}},
               {"sqr(1 + 2im)", false, "CF", {-3, 4}},
               {"sqr([[1, 2], [3, 4]])", true, "mat2", {1, 4, 9, 16}},
               {"sqr(2 > 1)", false, "F", {1}}},
              AstType::sqr);
  // A cell's value takes a kernel every step.
  SheetHarness h({{"a", "4"}, {"x", "sqrt(a + a)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(h.result("x", AstType::sqrt)->scope, ValScope::pad);
}

// Infinite and NaN parts, which formulas cannot write exactly (inf * 1im has a NaN real part).
TEST(PowersSqrtSqr, ComplexSpecialParts)
{
  struct Case {
    Cf z, want;
  } const roots[] = {
    {{kNaN, kInf}, {kInf, kInf}},  {{1, -kInf}, {kInf, -kInf}}, {{kInf, 2}, {kInf, 0}},   {{kInf, kNaN}, {kInf, kNaN}},
    {{-kInf, -2}, {0, kInf}},      {{-kInf, kNaN}, {kNaN, kInf}}, {{kNaN, 1}, {kNaN, kNaN}}, {{1, kNaN}, {kNaN, kNaN}},
    {{0, -0.0f}, {0, -0.0f}},      {{-4, -0.0f}, {0, -2}},       {{-4, 0}, {0, 2}},         {{3, -4}, {2, -1}},
  };
  // EXPECT_EQ would fail on a NaN that is wanted and would let 0 pass for -0, so both parts are
  // compared by bits.
  for (auto const &c : roots) {
    Cf r = powers::sqrtCf(c.z);
    EXPECT_TRUE(sameBits(r.real(), c.want.real()) && sameBits(r.imag(), c.want.imag()))
      << c.z.real() << "," << c.z.imag() << " gives " << r.real() << "," << r.imag();
  }
  // The gradient's root takes the sign from b < 0: a zero b of either sign counts as positive.
  Cf g = powers::sqrtCfScalar({-4, -0.0f});
  // sqrtCf gives (0, -2) for this same input, so the two functions are not interchangeable on the
  // negative real axis.
  EXPECT_TRUE(sameBits(g.real(), 0) && sameBits(g.imag(), 2));
  // With a real part of -inf the magnitude 0 wins over an undefined angle, giving (0, 0). With
  // +inf the real part stays inf and only the imaginary part becomes NaN.
  struct ExpCase {
    Cf z, want;
  } const exps[] = {
    {{2, -0.0f}, {std::exp(v(2)), -0.0f}}, {{-kInf, kInf}, {0, 0}},   {{-kInf, kNaN}, {0, 0}},
    {{kInf, kInf}, {kInf, kNaN}},          {{kInf, kNaN}, {kInf, kNaN}}, {{kNaN, 0}, {kNaN, 0}},
  };
  for (auto const &c : exps) {
    Cf r = powers::expCf(c.z);
    EXPECT_TRUE(sameBits(r.real(), c.want.real()) && sameBits(r.imag(), c.want.imag()))
      << c.z.real() << "," << c.z.imag() << " gives " << r.real() << "," << r.imag();
  }
  // A negative real base has the angle pi.
  Cf l = powers::logCf({-1, 0});
  EXPECT_EQ(l.real(), 0.0f);
  EXPECT_EQ(l.imag(), 3.14159274f);
}

TEST(PowersCbrtCube, ValuesAndFolding)
{
  expectCases({{"cbrt(-8)", true, "F", {-2}},
               {"cbrt(27)", true, "F", {3}},
               {"cbrt(-0)", true, "F", {-0.0f}},
               {"cbrt(-1 / 0)", true, "F", {-kInf}}},
              AstType::cbrt);
  // The cube of 1e13 is 1e39, above the largest float of about 3.4e38, so it overflows to an
  // infinity that keeps the sign.
  expectCases({{"cube(-2)", true, "F", {-8}}, {"cube(1e13)", true, "F", {kInf}}, {"cube(-1e13)", true, "F", {-kInf}}},
              AstType::cube);
  // A run-time argument gives what the fold gives.
  SheetHarness h({{"a", param(-8)}, {"x", "cbrt(a)"}, {"y", "cube(a)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  expectLanes(h, {-2}, "cbrt(-8)", "x");
  expectLanes(h, {-512}, "cube(-8)", "y");
}

TEST(PowersPow, ValuesFormsAndFolding)
{
  float const e2 = std::exp(v(2.0f));
  // The base 2.71828175 is the float nearest to e, so it must give the same value as the name e.
  // An exponent equal to the float 1/3 takes the real cube root, so (-8) ^ (1 / 3) is -2, while
  // 0.3333 goes through the general power and gives NaN. The flag is true for F results with base
  // e or the exponents 2, 0.5, 3 and 1/3, and false for the general powers such as 2 ^ 10.
  expectCases({{"e ^ 2", true, "F", {e2}},
               {"pow(e, 2)", true, "F", {e2}},
               {"2.71828175 ^ 2", true, "F", {e2}},
               {"e ^ (2 + 0im)", false, "CF", {e2, 0}},
               {"3 ^ 2", true, "F", {9}},
               {"(1 + 2im) ^ 2", false, "CF", {-3, 4}},
               {"[1, 2, 3] ^ 2", false, "vec3", {1, 4, 9}},
               {"16 ^ 0.5", true, "F", {4}},
               {"(-1) ^ 0.5", true, "F", {kNaN}},
               {"(-1 + 0im) ^ 0.5", false, "CF", {0, 1}},
               {"[[4, 9], [16, 25]] ^ 0.5", false, "mat2", {2, 3, 4, 5}},
               {"(-2) ^ 3", true, "F", {-8}},
               {"(-8) ^ (1 / 3)", true, "F", {-2}},
               {"2 ^ 10", false, "F", {1024}},
               {"0 ^ 0", false, "F", {1}},
               {"0 ^ -1", false, "F", {kInf}},
               {"(-0) ^ -1", false, "F", {-kInf}},
               {"(-8) ^ 0.3333", false, "F", {kNaN}},
               {"(-2) ^ 5", false, "F", {-32}},
               {"(0 / 0) ^ 0", false, "F", {1}},
               {"1 ^ (0 / 0)", false, "F", {1}}},
              AstType::pow);
  // x ^ 1 is x itself for every type: no value of its own, no kernel.
  for (char const *f : {"a ^ 1", "pow(a, 1)", "\"text\" ^ 1", "[a, 2] ^ 1"}) {
    SheetHarness h({{"a", param(3)}, {"x", f}});
    ASSERT_TRUE(h.ok()) << f << ": " << h.errors();
    EXPECT_FALSE(h.result("x", AstType::pow)) << f;
  }
  // The exponent 1 is recognised before the keyword argument can be refused, so the second form
  // also passes a through as 3.
  SheetHarness one({{"a", param(3)}, {"x", "a ^ 1"}, {"y", "pow(a, 1, k = 2)"}});
  ASSERT_TRUE(one.ok()) << one.errors();
  expectLanes(one, {3}, "a ^ 1");
  expectLanes(one, {3}, "pow(a, 1, k = 2)", "y");
  // Any other exponent with a keyword argument is refused.
  std::string e = errorOf("pow(2, 3, k = 2)");
  // Searching backwards from position 0 can match only at position 0, so this tests for a prefix.
  EXPECT_EQ(e.rfind("Usage:\n", 0), 0u) << e;
}

// The complex general powers and their gradients against double-precision references (mpmath), within a
// few float ulps of the result's magnitude.
TEST(PowersPow, ComplexFormsMatchDoublePrecision)
{
  // x and p repeat the formula's base and exponent as (real, imaginary) pairs. The reference is
  // computed from them, so they must be changed together with the formula.
  struct Case {
    char const *formula;
    double x[2], p[2];
  } const cases[] = {
    {"(0.5 + 1.25im) ^ 2.5", {0.5, 1.25}, {2.5, 0}},  {"(-2 + 0.5im) ^ -1.5", {-2, 0.5}, {-1.5, 0}},
    {"2 ^ (0.5 - 1.5im)", {2, 0}, {0.5, -1.5}},       {"(-3) ^ (2 + 1im)", {-3, 0}, {2, 1}},
    {"(1.5 - 2im) ^ (0.25 + 0.75im)", {1.5, -2}, {0.25, 0.75}},
  };
  // One Python run serves all the cases and prints a line per case in the same order, which the
  // loop below reads back in step.
  std::ostringstream in;
  for (auto const &c : cases) in << c.x[0] << " " << c.x[1] << " " << c.p[0] << " " << c.p[1] << "\n";
  std::istringstream out(runPython("import sys, mpmath\n"
                                   "mpmath.mp.prec = 80\n"
                                   "for line in sys.stdin:\n"
                                   "    a, b, c, d = map(float, line.split())\n"
                                   "    z = mpmath.power(mpmath.mpc(a, b), mpmath.mpc(c, d))\n"
                                   "    print(repr(float(z.real)), repr(float(z.imag)))\n",
                                   "", in.str()));
  for (auto const &c : cases) {
    double re = 0, im = 0;
    out >> re >> im;
    SheetHarness h = SheetHarness::formula(c.formula);
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    EXPECT_EQ(typeName(h.type("x")), "CF") << c.formula;
    HarnessRun r = h.run(4, 3, 1);
    // The error is measured against the modulus of the result, not against each part, because one
    // part can be nearly zero through cancellation. For a modulus of 1 the limit is 8 * 2^-23,
    // about 9.5e-7.
    double tol = 8 * std::ldexp(1.0, -23) * std::hypot(re, im);
    for (int lane = 0; lane < 3; lane++) {
      EXPECT_NEAR(r.elem(lane, 0, "x", 0), re, tol) << c.formula;
      EXPECT_NEAR(r.elem(lane, 0, "x", 1), im, tol) << c.formula;
    }
  }
}

TEST(PowersPow, GradientsAgreeWithFiniteDifferences)
{
  // The checked output is a single real number, so complex powers are wrapped in real() or imag().
  // At a = 0.7 the real bases stay positive except in cbrt(-a), which covers the negative side of
  // the cube root.
  char const *formulas[] = {"sqrt(a)", "sqr(a)", "cbrt(a)", "cube(a)", "cbrt(-a)", "a ^ 2", "a ^ 0.5", "a ^ 3",
                            "a ^ (1 / 3)", "a ^ 2.5", "pow(a, -1.25)", "e ^ a", "pow(e, -a)",
                            "real(sqrt(a + 0.5im))", "imag(sqrt(a - 0.5im))", "real(sqr(a + 0.5im))",
                            "imag((a + 0.5im) ^ 2)", "real((-a + 0.5im) ^ 0.5)", "real((a + 0.5im) ^ 2.5)",
                            "imag((a - 0.25im) ^ -1.5)", "real(a ^ (0.5 + 1.5im))", "imag(a ^ (0.5 + 1.5im))",
                            "real((a + 0.5im) ^ (0.25 + 0.5im))", "imag((a + 0.5im) ^ (0.25 + 0.5im))",
                            "real(e ^ (a + 2 * a * 1im))", "imag(e ^ (0.5 + a * 1im))", "a .^ 1.5"};
  for (char const *f : formulas) {
    GradCheck g = checkGradient({{"y", f}}, "a", param, 0.7f, "y", 1e-3f, 4, 3);
    // The limit is 2 percent of the numeric slope, but at least 0.02, since differences of float
    // values are coarse when the slope is small.
    EXPECT_NEAR(g.analytic, g.numeric, 2e-2f * std::max(1.0f, std::fabs(g.numeric))) << f;
  }
  // The exponent of a general power receives nothing; of the exponential, everything.
  EXPECT_EQ(gradAt("pow(2, a)", 0.5f), 0.0f);
  EXPECT_EQ(gradAt("1.5 ^ (a * 1im + 1)", 0.5f), 0.0f);
  EXPECT_FLOAT_EQ(gradAt("e ^ a", 0.5f), std::exp(v(0.5f)));
  // The slopes at the edges follow from plain float arithmetic. For sqrt at 0 it is 1 / (2 * 0) =
  // inf, and multiplying the result by 0 sends in a gradient of 0, so 0 * inf gives NaN. For cbrt
  // at -8 it is 1 / (3 * (-2)^2) = 1/12, the same as at 8.
  struct Case {
    char const *formula;
    float a, want;
  } const cases[] = {
    {"sqrt(a)", 0, kInf},      {"0 * sqrt(a)", 0, kNaN},  {"-sqrt(a)", 0, -kInf}, {"sqrt(a)", -1, kNaN},
    {"sqr(a)", 3, 6},          {"cbrt(a)", -8, 1.0f / 12}, {"cbrt(a)", 8, 1.0f / 12}, {"cbrt(a)", 0, kInf},
    {"0 * cbrt(a)", 0, kNaN},  {"cube(a)", 2, 12},         {"a ^ 0.5", 0, kInf},   {"0 * a ^ 0.5", 0, kNaN},
    {"a ^ (1 / 3)", 0, kInf},  {"a ^ 3", 2, 12},           {"a ^ 2", -3, -6},      {"a ^ 2.0001", 0, 0},
  };
  for (auto const &c : cases) {
    float got = gradAt(c.formula, c.a);
    // EXPECT_NEAR cannot judge these values, because NaN differences and inf - inf are NaN, so
    // they get their own comparisons.
    if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << c.formula << " got " << got;
    else if (std::isinf(c.want)) EXPECT_EQ(got, c.want) << c.formula;
    else EXPECT_NEAR(got, c.want, 1e-6f * std::max(1.0f, std::fabs(c.want))) << c.formula;
  }
  // The element-wise forms pass nothing.
  for (char const *f : {"sqrt([a, a, a])", "sqr([a, 2])", "[a, a, a] ^ 2", "[a, a] ^ 0.5", "[a, 2] .^ [2, a]"})
    EXPECT_EQ(gradAt(f, 0.5f), 0.0f) << f;
}

TEST(PowersPow, LanesOfEachKernel)
{
  // The lane policy depends on the form of the operands, not just on the node kind. sqrt(a) runs
  // under every but sqrt([a, a, a]) under activeZero; a ^ 2 and e ^ a, both scalar pow nodes,
  // differ too. The .^ forms use activeZero even for a scalar base.
  struct Case {
    char const *formula;
    AstType kind;
    LanePolicy policy;
  } const cases[] = {
    {"sqrt(a)", AstType::sqrt, LanePolicy::every},
    {"sqrt(a * 1im)", AstType::sqrt, LanePolicy::every},
    {"sqrt([a, a, a])", AstType::sqrt, LanePolicy::activeZero},
    {"sqr([[a, a], [a, a], [a, a]])", AstType::sqr, LanePolicy::activeZero},
    {"cbrt(a)", AstType::cbrt, LanePolicy::every},
    {"cube(a)", AstType::cube, LanePolicy::every},
    {"e ^ a", AstType::pow, LanePolicy::activeZero},
    {"e ^ (a * 1im)", AstType::pow, LanePolicy::activeZero},
    {"a ^ 2", AstType::pow, LanePolicy::every},
    {"[a, a, a, a, a] ^ 0.5", AstType::pow, LanePolicy::activeZero},
    {"a ^ a", AstType::pow, LanePolicy::every},
    {"(a * 1im) ^ (a * 1im)", AstType::pow, LanePolicy::every},
    {"[a, a] .^ [a, 2]", AstType::comppow, LanePolicy::activeZero},
    {"[a, a, a, a, a] .^ [a, 2, a, 2, a]", AstType::comppow, LanePolicy::activeZero},
    {"[a, a, a] .^ a", AstType::comppow, LanePolicy::activeZero},
    {"[[a, a], [a, a], [a, a]] .^ a", AstType::comppow, LanePolicy::activeZero},
    {"a .^ 2", AstType::comppow, LanePolicy::activeZero},
    {"vec4.polybasis(a)", AstType::polybasis, LanePolicy::activeZero},
    {"mat3.polybasis(a)", AstType::polybasis, LanePolicy::activeZero},
  };
  for (auto const &c : cases) expectLaneRule(c.formula, c.kind, c.policy);
}

TEST(PowersCompPow, ValuesAndFolding)
{
  // Here 1 / 3 has no cube-root meaning: -8 gives NaN, unlike with ^. The special values are those
  // of the C pow function: 1 to a NaN power, NaN to the power 0 and -1 to an infinite power are
  // all 1. The flag is true for F and for vectors of up to four elements, and false for the
  // matrices and vec5.
  expectCases({{"[1, 4] .^ [2, 0.5]", true, "vec2", {1, 2}},
               {"[-8, 8] .^ [1 / 3, 1 / 3]", true, "vec2", {kNaN, 2}},
               {"[0, -0] .^ [-1, -1]", true, "vec2", {kInf, -kInf}},
               {"[0, -0] .^ [0, 0]", true, "vec2", {1, 1}},
               {"[0 / 0, 1, -1] .^ [0, 0 / 0, 1 / 0]", true, "vec3", {1, 1, 1}},
               {"[2, 3, 4, 5] .^ [2, 2, 0.5, -1]", true, "vec4", {4, 9, 2, 0.2f}},
               {"[[1, 2], [3, 4], [5, 6]] .^ [[2, 2], [2, 2], [2, 0.5]]", false, "mat2x3",
                {1, 4, 9, 16, 25, std::pow(v(6.0f), v(0.5f))}},
               {"[1, 2, 3, 4, 5] .^ [2, 2, 2, 2, 2]", false, "vec5", {1, 4, 9, 16, 25}},
               {"[1, 2, 3] .^ 2", true, "vec3", {1, 4, 9}},
               {"[-2, 0 / 0] .^ 0", true, "vec2", {1, 1}},
               {"[2, 3, 4, 5, 6] .^ -1", false, "vec5", {0.5f, 1 / v(3.0f), 0.25f, 0.2f, 1 / v(6.0f)}},
               {"[[4, 9], [16, 25]] .^ 0.5", false, "mat2", {2, 3, 4, 5}},
               {"3 .^ 2", true, "F", {9}}},
              AstType::comppow);
  // The scalar-exponent gradient: (g e) x^(e-1) into the base, nothing into the exponent.
  SheetHarness h({{"b", "([1, 2, 3] ~ 0.1)"}, {"p", param(2)}, {"x", "b .^ p"}, {"y", "sum(x)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 2, 1, "y");
  for (int lane = 0; lane < 2; lane++) {
    // The sum passes g = 1 to each element, and with exponent 2 the element x = k + 1 receives 2 *
    // x: 2, 4 and 6.
    for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(r.g(lane, 0, "b", k), 2.0f * float(k + 1)) << lane << k;
    EXPECT_EQ(r.g(lane, 0, "p"), 0.0f);
  }
  // The lambda rebuilds the whole cell text from six numbers. Each inner list is a column, so
  // number k of the vector is also element k of the stored 2x3 matrix.
  std::vector<GradCheck> m = checkGradients(
    {{"y", "sum(b .^ 1.5)"}}, "b",
    [](std::vector<float> const &x) { return "([[" + floatLiteral(x[0]) + ", " + floatLiteral(x[1]) + "], [" +
                                             floatLiteral(x[2]) + ", " + floatLiteral(x[3]) + "], [" +
                                             floatLiteral(x[4]) + ", " + floatLiteral(x[5]) + "]] ~ 0.1)"; },
    {0.5f, 1, 1.5f, 2, 2.5f, 3}, "y", 0, 1e-3f, 4, 3);
  for (GradCheck const &g : m) EXPECT_NEAR(g.analytic, g.numeric, 1e-2f * std::max(1.0f, std::fabs(g.numeric)));
}

TEST(PowersPolyBasis, ValuesAndMatrixPrefixes)
{
  // The first element is the constant 1 and does not depend on x, so it stays 1 even for a NaN
  // argument, and vec1.polybasis(0 / 0) is simply 1.
  expectCases({{"vec4.polybasis(2)", false, "vec4", {1, 2, 4, 8}},
               {"vec1.polybasis(0 / 0)", false, "vec1", {1}},
               {"vec3.polybasis(0)", false, "vec3", {1, 0, 0}},
               {"vec3.polybasis(-2)", false, "vec3", {1, -2, 4}},
               {"vec3.polybasis(0 / 0)", false, "vec3", {1, kNaN, kNaN}},
               {"vec3.polybasis(2 > 1)", false, "vec3", {1, 1, 1}},
               // A matrix prefix: the powers down the first column, zeros everywhere else.
               {"mat3.polybasis(3)", false, "mat3", {1, 3, 9, 0, 0, 0, 0, 0, 0}},
               {"mat2x4.polybasis(-1)", false, "mat2x4", {1, -1, 0, 0, 0, 0, 0, 0}}},
              AstType::polybasis);
  // Running products, not a power function.
  float x = 1.1f, want[6] = {1};
  // Each step rounds the previous rounded value times x. A power function would round once per
  // element, so its last bits could differ.
  for (int k = 1; k < 6; k++) want[k] = want[k - 1] * x;
  SheetHarness h({{"a", param(x)}, {"x", "vec6.polybasis(a)"}});
  expectLanes(h, std::vector<float>(want, want + 6), "vec6.polybasis(1.1)");
  // The span covers three of the four floats. The third 9 is the result (-3)^2, and the fourth is
  // the untouched filler that shows nothing was written past the span.
  float buf[4] = {9, 9, 9, 9};
  setPolyBasis(std::span<float>(buf, 3), -3);
  EXPECT_EQ(std::vector<float>(buf, buf + 4), (std::vector<float>{1, -3, 9, 9}));
  // The slope of 1 + a + a^2 at 2 would be 5, but polybasis passes no gradient to its argument.
  EXPECT_EQ(gradAt("sum(vec3.polybasis(a))", 2), 0.0f);
}

// The type rules give what the emitters make, so that cells holding these values compile and store them.
TEST(PowersTypeRules, CellsHoldWhatTheEmittersMake)
{
  struct Case {
    char const *formula;
    char const *type;
  } const cases[] = {
    {"a ^ (1 + 2im)", "CF"},   {"e ^ (a * 1im)", "CF"},      {"pow(a, 1im)", "CF"},      {"(a * 1im) ^ a", "CF"},
    {"[a, 2, 3] .^ a", "vec3"}, {"[[a, 1], [2, 3]] .^ 2", "mat2"}, {"[a, 1, 2, 3, 4] .^ a", "vec5"}, {"a .^ a", "F"},
    {"[a, 2] ^ 2", "vec2"},    {"[a, 2] ^ 1", "vec2"},       {"(a > 1) ^ 2", "F"},        {"sqrt(a > 1)", "F"},
    {"cbrt(2 > 1)", "F"},
  };
  for (auto const &c : cases) {
    SheetHarness h({{"a", param(2)}, {"x", c.formula}});
    EXPECT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    EXPECT_EQ(typeName(h.type("x")), c.type) << c.formula;
  }
  SheetHarness h({{"a", param(2)}, {"x", "a ^ (1 + 2im)"}, {"y", "[a, 3] .^ a"}});
  HarnessRun r = h.run(1, 1, 1);
  // 2 ^ (1 + 2im) is 2 * exp(2im * ln 2), about 0.367 + 1.966im. The other cell squares [2, 3]
  // into [4, 9].
  std::complex<double> z = std::pow(std::complex<double>(2, 0), std::complex<double>(1, 2));
  EXPECT_NEAR(r.elem(0, 0, "x", 0), z.real(), 1e-5);
  EXPECT_NEAR(r.elem(0, 0, "x", 1), z.imag(), 1e-5);
  EXPECT_EQ(r.elem(0, 0, "y", 0), 4.0f);
  EXPECT_EQ(r.elem(0, 0, "y", 1), 9.0f);
  // Operands of different shapes fail the type rule of .^ (no value made).
  for (char const *f : {"[1, 2, 3] .^ [1, 2]", "[[1, 2, 3], [4, 5, 6]] .^ [[1, 2], [3, 4], [5, 6]]", "1im .^ 1im"}) {
    // The complex pair has matching shapes and is refused all the same, as .^ takes real operands.
    SheetHarness bad = SheetHarness::formula(f);
    EXPECT_FALSE(bad.ok()) << f;
    EXPECT_NE(bad.error("x"), "") << f;
  }
}

TEST(PowersRefused, UsageTextsAndCalledAs)
{
  // The whole text is compared: first the accepted forms, then the types of the arguments as
  // given, ending in a newline.
  EXPECT_EQ(errorOf("sqrt(1, 2)"), "Usage:\n  sqrt(F|CF|mat)\nCalled as sqrt(F, F)\n");
  EXPECT_EQ(errorOf("sqr(\"s\")"), "Usage:\n  sqr(F|CF|mat)\nCalled as sqr(string)\n");
  EXPECT_EQ(errorOf("cbrt([1, 2, 3])"),
            "Usage:\n  cbrt(F) -- negative numbers work, so cbrt(-8) = -2\nCalled as cbrt(vec3)\n");
  EXPECT_EQ(errorOf("cube(1im)"), "Usage:\n  cube(F)\nCalled as cube(CF)\n");
  std::string const powUsage = "Usage:\n"
                               "  pow(x, exponent ∊ F)\n"
                               "  (x ∊ F) ^ (exponent ∊ F) -- same as pow. Negative numbers work when exponent=1/3\n"
                               "  (x ∊ CF) ^ (exponent ∊ F)\n"
                               "  (x ∊ F) ^ (exponent ∊ CF)\n"
                               "  (x ∊ CF) ^ (exponent ∊ CF)\n";
  // A vector base is accepted with the exponents 1, 2 and 0.5 but not 3. The infix form is
  // reported under the name pow.
  EXPECT_EQ(errorOf("[1, 2, 3] ^ 3"), powUsage + "Called as pow(vec3, F)\n");
  EXPECT_EQ(errorOf("pow(2)"), powUsage + "Called as pow(F)\n");
  EXPECT_EQ(errorOf("vec3.polybasis(1, 2)"),
            "Usage:\n  vecN.polybasis(x ∊ F) -- returns [1, x, x^2, x^3, ...]\nCalled as vec3.polybasis(F, F)\n");
  for (char const *f : {"sqrt(1im * [1, 2])", "sqrt()", "pow(2, 3, 4)", "\"s\" ^ 2", "cvec3.polybasis(1)",
                        "vec3.polybasis()", "vec3.polybasis(1im)", "[1, 2] ^ [1, 2]"}) {
    std::string e = errorOf(f);
    EXPECT_EQ(e.rfind("Usage:\n", 0), 0u) << f << ": " << e;
    EXPECT_NE(e.find("Called as "), std::string::npos) << f << ": " << e;
  }
  // Asked for directly, the help has neither the final newline nor the "Called as" line of the
  // error texts.
  std::string cp = AstHelp::help(AstType::comppow);
  EXPECT_EQ(cp, "Usage:\n  (x ∊ F) .^ (exponent ∊ F)\n  (x ∊ vec) .^ (exponent ∊ F)\n  (x ∊ mat) .^ (exponent ∊ F)\n"
                "  (x ∊ vec) .^ (exponent ∊ vec)\n  (x ∊ mat) .^ (exponent ∊ mat)");
}

// sqrtf, cbrtf and powf at run time against double-precision references (mpmath), and the exact forms
// (squares, cubes, running products) against numpy float32 bit for bit.
TEST(PowersLibrary, AgainstReferences)
{
  std::vector<float> xs, ps;
  uint32_t s = 12345;
  auto next = [&] {
    // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The top 24 bits
    // divided by 2^24 fit a float exactly and lie in [0, 1).
    s = s * 1664525u + 1013904223u;
    return float(s >> 8) / float(1u << 24);
  };
  for (int i = 0; i < 24; i++) {
    // Magnitudes are a factor between about 0.5 and 1.5 times a power of two from 2^-20 to 2^19.
    // Every third one is negated, so sqrt also meets NaN results and cbrt negative arguments.
    float m = std::ldexp(next() + 0.5f, int(next() * 40) - 20);
    xs.push_back(i % 3 == 0 ? -m : m);
    ps.push_back((next() - 0.5f) * 12);
  }
  SheetDefs defs;
  std::ostringstream in;
  // All inputs share one sheet, so it is compiled and run once. A letter names the role of a cell
  // and the number its input: a7 and p7 are the arguments, and q7, c7, w7, s7, u7 and b7 the
  // results.
  for (size_t i = 0; i < xs.size(); i++) {
    std::string n = std::to_string(i);
    defs.push_back({"a" + n, param(xs[i])});
    defs.push_back({"p" + n, param(ps[i])});
    defs.push_back({"q" + n, "sqrt(a" + n + ")"});
    defs.push_back({"c" + n, "cbrt(a" + n + ")"});
    // A negative base with a fractional exponent would give NaN; abs keeps the power real, and the
    // script takes abs(x) as well.
    defs.push_back({"w" + n, "abs(a" + n + ") ^ p" + n});
    defs.push_back({"s" + n, "sqr(a" + n + ")"});
    defs.push_back({"u" + n, "cube(a" + n + ")"});
    defs.push_back({"b" + n, "vec5.polybasis(a" + n + ")"});
    in << floatLiteral(xs[i]) << " " << floatLiteral(ps[i]) << "\n";
  }
  SheetHarness h(defs);
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(8, 6, 1);
  // Each line holds the root, cube root, power, square, cube and five basis values, in the order
  // in which num() is called below. The last three kinds use float32 products, and the cube is
  // grouped as f * (f * f); bit equality depends on that grouping.
  std::istringstream out(
    runPython("import sys, mpmath, numpy as np\n"
              "mpmath.mp.prec = 80\n"
              "for line in sys.stdin:\n"
              "    x, p = (float(np.float32(t.strip('()'))) for t in line.split())\n"
              "    f = np.float32(x)\n"
              "    q = float(mpmath.sqrt(x)) if x >= 0 else float('nan')\n"
              "    c = float(mpmath.cbrt(abs(x))) * (1 if x >= 0 else -1)\n"
              "    w = float(mpmath.power(abs(x), p))\n"
              "    b = [np.float32(1)]\n"
              "    for k in range(4): b.append(np.float32(b[-1] * f))\n"
              "    print(repr(q), repr(c), repr(w), repr(float(f * f)), repr(float(f * (f * f))),\n"
              "          ' '.join(repr(float(v)) for v in b))\n",
              "", in.str()));
  // Python prints a missing root as "nan", which stream extraction into a double does not accept,
  // so the word is read as text and given to strtod.
  auto num = [&out] {
    std::string t;
    out >> t;
    return std::strtod(t.c_str(), nullptr);
  };
  // One unit is the spacing of floats at the wanted value: for 3 the exponent is 1, so it is
  // 2^-22. If NaN is wanted, a NaN counts as distance 0 and anything else as 1e9, which fails the
  // limit.
  auto ulps = [](float got, double want) {
    if (std::isnan(want)) return std::isnan(got) ? 0.0 : 1e9;
    double u = std::ldexp(1.0, std::ilogb(float(want)) - 23);
    return std::fabs(double(got) - want) / u;
  };
  for (size_t i = 0; i < xs.size(); i++) {
    std::string n = std::to_string(i);
    // Declarators are initialised from left to right, so the five reads follow the printed order.
    // As arguments of one call they would have no such order.
    double q = num(), c = num(), w = num(), sq = num(), cu = num();
    for (int lane = 0; lane < 6; lane++) {
      // sqrtf is correctly rounded.
      EXPECT_TRUE(sameBits(r.f(lane, 0, "q" + n), float(q))) << "sqrt " << xs[i];
      EXPECT_LE(ulps(r.f(lane, 0, "c" + n), c), 1.0) << "cbrt " << xs[i];
      // Outside these bounds the unit is no use: near the top the result may overflow, and below
      // the normal range float spacing stops shrinking with the value.
      if (std::fabs(w) < 1e38 && std::fabs(w) > 1e-37) EXPECT_LE(ulps(r.f(lane, 0, "w" + n), w), 1.0) << "pow " << xs[i] << " " << ps[i];
      EXPECT_TRUE(sameBits(r.f(lane, 0, "s" + n), float(sq))) << "sqr " << xs[i];
      EXPECT_TRUE(sameBits(r.f(lane, 0, "u" + n), float(cu))) << "cube " << xs[i];
    }
    // The reference values are read once per element, so this loop stays outside the lane loop; it
    // compares the last lane, 5.
    for (uint32_t k = 0; k < 5; k++) {
      double bk = num();
      EXPECT_TRUE(sameBits(r.elem(5, 0, "b" + n, k), float(bk))) << "polybasis " << xs[i] << " " << k;
    }
  }
  // Once everything is read, the final newline is still waiting and the stream is good. With too
  // little output a read would have failed, and num() would have returned 0.
  EXPECT_TRUE(out.good()) << "oracle output ended early";
}

} // namespace
