// Trigonometric, hyperbolic, exponential, logarithm and activation functions in compiled sheets:
// values against the C library's float functions, folding, lanes, gradients and refused calls.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "elem_values.h"

using namespace elemtest;

namespace {

// Checks compiled formulas against the C library called with the same float arguments, by bits, so
// the sheet must use equally rounded results and the same order of operations. Where the library
// would only confirm itself, fixed numbers and finite differences serve as a second source.
// Expected values are passed through v() or volatile variables so that they are computed at run
// time. Complex parts and angle wrapping have tests of their own, built on the same helpers, and
// no test depends on another.
TEST(ElemTranscendental, ValuesAndFolding)
{
  float const halfPi = 1.57079637f;
  // Volatile parts keep the compiler from folding the library calls at compile time.
  volatile float zr = 0.5f, zi = -1.25f;
  std::complex<float> const z(zr, zi);
  // The argument is built as the sheet builds it, 0.5f times the float nearest pi. That float is
  // not pi itself, so the last vec4 element is the library's tiny nonzero sine and not 0.
  expectCases({{"sin(0.5pi)", false, "F", {std::sin(v(0.5f * 3.14159274f))}},
               {"sin(0.5 - 1.25im)", false, "CF", {std::sin(z).real(), std::sin(z).imag()}},
               {"sin([0.5pi, 0, -0.5pi, pi])", true, "vec4",
                {std::sin(v(halfPi)), 0, std::sin(v(-halfPi)), std::sin(v(3.14159274f))}}},
              AstType::sin);
  expectCases({{"cos(0.5 - 1.25im)", false, "CF", {std::cos(z).real(), std::cos(z).imag()}}}, AstType::cos);
  expectCases({{"tan(0.25pi)", false, "F", {std::tan(v(0.25f * 3.14159274f))}}}, AstType::tan);
  expectCases({{"sinh([0,1,2])", true, "vec3", {0, std::sinh(v(1.0f)), std::sinh(v(2.0f))}},
               {"sinh(0.5 - 1.25im)", false, "CF", {std::sinh(z).real(), std::sinh(z).imag()}}},
              AstType::sinh);
  expectCases({{"cosh([0,1,2])", true, "vec3", {1, std::cosh(v(1.0f)), std::cosh(v(2.0f))}}}, AstType::cosh);
  // The matrix values are listed in the order the formula writes them, three inner lists of two,
  // and the type of that shape is named mat2x3.
  expectCases({{"tanh([0,1,2])", true, "vec3", {0, std::tanh(v(1.0f)), std::tanh(v(2.0f))}},
               {"tanh([[0, 1], [2, 3], [4, 5]])", true, "mat2x3",
                {0, std::tanh(v(1.0f)), std::tanh(v(2.0f)), std::tanh(v(3.0f)), std::tanh(v(4.0f)), std::tanh(v(5.0f))}}},
              AstType::tanh);
  // The worked numbers within a few ulps.
  SheetHarness h({{"a", "sinh([0,1,2])"}, {"b", "cosh([0,1,2])"}, {"c", "tanh([0,1,2])"}});
  HarnessRun r = h.run(1, 1, 1);
  // Row i belongs to cells[i]. Some of these numbers have only six or seven digits, so the
  // tolerance of 2e-6 has to cover their own rounding too: 1.54308 is about 6e-7 from cosh(1).
  float const want[3][3] = {{0, 1.1752012f, 3.62686041f}, {1, 1.54308f, 3.762195f}, {0, 0.761594f, 0.964027f}};
  char const *cells[] = {"a", "b", "c"};
  for (int i = 0; i < 3; i++)
    for (uint32_t k = 0; k < 3; k++) EXPECT_NEAR(r.elem(0, 0, cells[i], k), want[i][k], 2e-6f) << cells[i] << k;

  expectCases({{"exp(1)", false, "F", {std::exp(v(1.0f))}},
               {"exp(-1 / 0)", false, "F", {0}},
               {"exp(0.5 - 1.25im)", false, "CF", {std::exp(z).real(), std::exp(z).imag()}}},
              AstType::exp);
  // Negative zero counts as zero and gives minus infinity; a negative number gives NaN, whose sign
  // bit is not compared.
  expectCases({{"log(-0)", false, "F", {-kInf}}, {"log(-1)", false, "F", {kNaN}}, {"log(10)", false, "F", {std::log(v(10.0f))}}},
              AstType::log);
  expectCases({{"log10(1000)", false, "F", {log10f(v(1000.0f))}}}, AstType::log10);

  // NaN must pass through, which a maximum that prefers the number over the NaN would break by
  // giving 0.
  expectCases({{"relu(-2)", false, "F", {0}}, {"relu(0 / 0)", false, "F", {kNaN}}, {"relu([-1, 0, 2])", false, "vec3", {0, 0, 2}}},
              AstType::relu);
  // Below zero the value is (exp(x) - 1) * alpha, with alpha 1 when left out, so minus infinity
  // gives -alpha. The expected value multiplies last as well, since another order could round
  // differently. The scalar calls fold when alpha is given and not when it is left out.
  expectCases({{"elu(-1)", false, "F", {std::exp(v(-1.0f)) - 1.0f}},
               {"elu(-1 / 0)", false, "F", {-1}},
               {"elu(-1 / 0, 3)", true, "F", {-3}},
               {"elu(-1, 2)", true, "F", {(std::exp(v(-1.0f)) - 1.0f) * 2.0f}},
               {"elu([-1, 0, 2])", false, "vec3", {std::exp(v(-1.0f)) - 1.0f, 0, 2}}},
              AstType::elu);
  // The slope for negative inputs is 0.01 when left out; positive inputs ignore it, so 4 stays 4
  // with slope 0.5.
  expectCases({{"lrelu(-2)", false, "F", {v(-2.0f) * 0.01f}},
               {"lrelu(-2, 0.5)", true, "F", {-1}},
               {"lrelu(4, 0.5)", true, "F", {4}},
               {"lrelu([[-1, 2], [-3, 4]], 0.5)", false, "mat2", {-0.5f, 2, -1.5f, 4}}},
              AstType::lrelu);
}

TEST(ElemTranscendental, LanesOfEachKernel)
{
  struct Case {
    char const *formula;
    AstType kind;
    LanePolicy policy;
  } const cases[] = {
    {"sin(a)", AstType::sin, LanePolicy::every},        {"cosh(a * 1im)", AstType::cosh, LanePolicy::every},
    {"tanh([a, a, a])", AstType::tanh, LanePolicy::activeZero}, {"exp(a)", AstType::exp, LanePolicy::every},
    {"log10(a)", AstType::log10, LanePolicy::every},    {"relu(a)", AstType::relu, LanePolicy::activeZero},
    {"elu([a, a, a], a)", AstType::elu, LanePolicy::activeZero}, {"lrelu(a, 0.5)", AstType::lrelu, LanePolicy::activeZero},
  };
  // A failed assertion inside expectLaneRule leaves only that helper, so the remaining rows still
  // run.
  for (auto const &c : cases) expectLaneRule(c.formula, c.kind, c.policy);
}

TEST(ElemTranscendental, GradientsAgreeWithFiniteDifferences)
{
  // The formulas are taken at a = 0.7, so a - 1.5 is -0.8 and reaches the negative branch of elu
  // and lrelu. The last one mixes both branches in one vector: -0.8, 0.7 and 1.4.
  char const *formulas[] = {"sin(a)", "cos(a)", "tan(a)", "sinh(a)", "cosh(a)", "tanh(a)", "exp(a)", "log(a)",
                            "log10(a)", "real(sin(a + 0.5im))", "imag(cosh(0.25 + a * 1im))", "real(exp(a - 2 * a * 1im))", "imag(exp(a - 2 * a * 1im))", "abs(sin(a + a * 1im))",
                            "elu(a - 1.5)", "elu(a - 1.5, 2)", "lrelu(a - 1.5, 0.25)", "relu(a)",
                            "elu([a - 1.5, a, 2 * a], 0.5)"};
  for (char const *f : formulas) {
    GradCheck g = checkGradient({{"y", f}}, "a", [](float v) { return "(" + std::to_string(v) + " ~ 0.1)"; }, 0.7f, "y",
                                1e-3f, 4, 3);
    // The allowance is 2 percent of the numeric gradient, but at least 0.02, so small gradients
    // are not held to a tiny relative error.
    EXPECT_NEAR(g.analytic, g.numeric, 2e-2f * std::max(1.0f, std::fabs(g.numeric))) << f;
  }
  // The worked gradients.
  struct Case {
    // These rows pin points that differences miss or blur. relu at exactly 0 passes 1, and the
    // second argument of elu and lrelu gets no gradient, even for lrelu(-1, a), whose value
    // changes with a. For abs(0.3 + a * 1im) at 0.4 the share of the imaginary part is 0.4 / 0.5 =
    // 0.8.
    char const *formula;
    float a, want;
  } const cases[] = {
    {"cos(a)", 1.57079637f, -1}, {"tanh(a)", 0, 1}, {"tan(a)", 0, 1}, {"relu(a)", 0, 1}, {"relu(a)", -1, 0},
    {"lrelu(a)", -1, 0.01f},     {"lrelu(a, 0.5)", -1, 0.5f}, {"elu(a)", -1, std::exp(v(-1.0f))},
    {"elu(a, 2)", -1, std::exp(v(-1.0f)) * 2}, {"elu(0.5, a)", -1, 0}, {"lrelu(-1, a)", 0.5f, 0},
    {"real(a * 1im + a)", 2, 1}, {"imag(a * 1im + a)", 2, 1}, {"imag(a * 3im)", 2, 3},
    {"abs(0.3 + a * 1im)", 0.4f, 0.8f}, {"abs(a + 0.4 * 1im)", 0.3f, 0.6f},
  };
  // EXPECT_FLOAT_EQ allows 4 ulps, needed because wants such as 0.8 come out of a rounded square
  // root and division.
  for (auto const &c : cases) EXPECT_FLOAT_EQ(gradAt(c.formula, c.a), c.want) << c.formula;
  // Matrices of the trigonometric family pass nothing.
  EXPECT_EQ(gradAt("sin([a, a, a])", 0.5f), 0.0f);
}

TEST(ElemTranscendental, RefusedCalls)
{
  EXPECT_EQ(errorOf("tan(1im)"), "Usage:\n  tan(angle ∊ F)\n  tan(angle ∊ vec|mat) -- elementwise\nCalled as tan(CF)\n");
  EXPECT_EQ(errorOf("log(1im)"), "Usage:\n  log(F)\nCalled as log(CF)\n");
  // Each call breaks a rule on count or type: exp has no elementwise form, unlike sin, and the
  // slope of lrelu must not be a vector.
  for (char const *f : {"tanh(1im)", "sin(1, 2)", "exp([1, 2])", "relu(1, 0.5)", "elu(1, 2, 3)", "lrelu(2, [1, 2])",
                        "real([1, 2])", "sin()"}) {
    std::string e = errorOf(f);
    EXPECT_EQ(e.rfind("Usage:\n", 0), 0u) << f << ": " << e;
    EXPECT_NE(e.find("Called as "), std::string::npos) << f << ": " << e;
  }
}

TEST(ElemComplexParts, ValuesAndFolding)
{
  expectCases({{"real(2)", true, "F", {2}}, {"real(3 - 4im)", false, "F", {3}}}, AstType::real);
  // The imaginary part of a real value behaves like x * 0 and not like a constant zero: -3 gives
  // -0 and infinity gives NaN.
  expectCases({{"imag(-3)", true, "F", {-0.0f}}, {"imag(1 / 0)", true, "F", {kNaN}}, {"imag(3 - 4im)", false, "F", {-4}}},
              AstType::imag);
  // Type decides here: the real -1 gives -0, while the same number made complex by + 0im gives pi.
  expectCases({{"arg(-1)", false, "F", {-0.0f}}, {"arg(-1 + 0im)", false, "F", {3.14159274f}}, {"arg(0 * 1im)", false, "F", {0}}},
              AstType::arg);
  expectCases({{"conj(2)", true, "CF", {2, 0}}, {"conj(1 + 2im)", false, "CF", {1, -2}}}, AstType::conj);
  // The angle is the float nearest pi / 2, so the real part is a tiny nonzero number; taking it
  // from the library avoids expecting 0.
  std::complex<float> p = std::polar(1.0f, 1.5707964f);
  expectCases({{"polar(2, 0)", true, "CF", {2, 0}}, {"polar(0, 1)", true, "CF", {0, 0}},
               {"polar(1, 1.5707964)", true, "CF", {p.real(), p.imag()}}},
              AstType::polar);
  // The lookup is by AstType::im, so for 2 + 3im the folding flag is read from the im value inside
  // the cell, while type and floats are those of the whole sum.
  expectCases({{"im", true, "CF", {0, 1}}, {"2 + 3im", true, "CF", {2, 3}}}, AstType::im);
  expectLaneRule("real(a * 1im)", AstType::real, LanePolicy::activeZero);
  expectLaneRule("arg(a * 1im)", AstType::arg, LanePolicy::every);
  expectLaneRule("conj(a)", AstType::conj, LanePolicy::activeZero);
}

} // namespace

namespace {

TEST(ElemAngles, NormangleAndAtan2)
{
  // Angles wrap by whole turns into -pi..pi, with pi itself kept: 3.5 - 6.283185 = -2.783185. The
  // digits also fix the rounding of the float steps: 100 less 16 turns is -0.530965 in exact
  // arithmetic, but -0.53096652 is wanted.
  expectCases({{"normangle(3.5)", false, "F", {-2.7831852f}},
               {"normangle(7)", false, "F", {0.71681476f}},
               {"normangle(100)", false, "F", {-0.53096652f}},
               {"normangle(-3.5)", false, "F", {2.7831852f}},
               {"normangle(pi)", false, "F", {3.14159274f}},
               {"normangle(1 / 0)", false, "F", {kNaN}}},
              AstType::normangle);
  // normangle2 leaves 7 alone although it is more than a full turn, yet wraps 100 to the same bits
  // as normangle.
  expectCases({{"normangle2(7)", false, "F", {7}}, {"normangle2(100)", false, "F", {-0.53096652f}}}, AstType::normangle2);
  expectCases({{"atan2(1, 1)", true, "F", {atan2f(v(1.0f), v(1.0f))}}, {"atan2(-1, -0)", true, "F", {atan2f(v(-1.0f), v(-0.0f))}}},
              AstType::atan2);
  // The table above compares with atan2f itself; pi / 4 as a fixed number also catches swapped or
  // misread arguments that give another angle.
  EXPECT_NEAR(SheetHarness::formula("atan2(1, 1)").run(1, 1, 1).f(0, 0, "x"), 0.785398163f, 1e-7f);
  // Wrapping only subtracts a constant, so the slope stays 1 even at 7 and 100. atan2 passes
  // nothing, though its slope at 0.5 would be 1 / 1.25 = 0.8.
  EXPECT_EQ(gradAt("normangle(a)", 7), 1.0f);
  EXPECT_EQ(gradAt("normangle2(a)", 100), 1.0f);
  EXPECT_EQ(gradAt("atan2(a, 1)", 0.5f), 0.0f);
  expectLaneRule("normangle(a)", AstType::normangle, LanePolicy::activeZero);
  expectLaneRule("atan2(a, 2)", AstType::atan2, LanePolicy::activeZero);
  EXPECT_EQ(errorOf("atan2(1)"), "Usage:\n  atan2(y ∊ F, x ∊ F)\nCalled as atan2(F)\n");
  EXPECT_EQ(errorOf("normangle([1, 2])"), "Usage:\n  normangle(angle ∊ F)\nCalled as normangle(vec2)\n");
}

} // namespace
