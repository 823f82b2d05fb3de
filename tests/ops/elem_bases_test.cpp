// Fourier and Chebyshev bases, normal-distribution functions and windows in compiled sheets: worked
// values, references computed apart (numpy's chebvander, erf-based doubles, textbook windows), lanes,
// refused calls, and the built-in self-test records run as sheets.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/def_test.h"
#include "elem_values.h"
#include "ops/normal_dist.h"
#include "ops/trig_bases.h"
#include "support/python.h"

using namespace elemtest;

namespace {

// Distance in units of the last place of the float nearest `want`.
double ulps(float got, double want)
{
  // Two NaNs count as equal. If only one side is NaN the result is NaN, which fails the callers'
  // EXPECT_LE.
  if (std::isnan(got) && std::isnan(want)) return 0;
  // This covers a correctly rounded result, which still differs from the double by up to half a
  // unit. It also settles equal infinities before the subtraction below could turn them into NaN.
  if (float(want) == got) return 0;
  // The unit is the gap to the next float above |want|: for want = 1 it is 2^-23, about 1.19e-7.
  // For want = 0 it is the smallest subnormal, so nearly any nonzero result counts as far off.
  double u = std::nextafter(float(std::fabs(want)), kInf) - float(std::fabs(want));
  return std::fabs(double(got) - want) / u;
}

// Numbers printed one a line by a Python program.
std::vector<double> pythonNumbers(std::string const &program)
{
  // Reading stops at the first text that is not a plain number, such as a Python traceback.
  // Callers therefore check the count before they index the result.
  std::istringstream in(runPython(program));
  std::vector<double> out;
  double x;
  while (in >> x) out.push_back(x);
  return out;
}

TEST(ElemBases, WorkedValues)
{
  // The angle is formed in float from the float pi, and the second harmonic doubles that float.
  // The expected values thus take the same rounded angles as the formula.
  float const q = 0.25f * 3.14159274f;
  float s1, c1, s2, c2;
  sincosf(v(q), &s1, &c1);
  sincosf(v(q * 2.0f), &s2, &c2);
  // Complex entries are listed as real and imaginary pairs. The four entries are 1, e^(iq),
  // e^(-iq) and e^(2iq), so the even size ends on a harmonic without its conjugate.
  expectCases({{"cvec4.fourierbasis(0.25pi)", false, "cvec4", {1, 0, c1, s1, c1, -s1, c2, s2}},
               {"cvec1.fourierbasis(0.7)", false, "cvec1", {1, 0}},
               // Zero angles: the conjugate's imaginary zero carries the opposite sign.
               {"cvec3.fourierbasis(0)", false, "cvec3", {1, 0, 1, 0, 1, -0.0f}}},
              AstType::fourierbasis);
  // These two lines check the references themselves. c2 is only near 0, because the float pi is
  // not exactly pi.
  EXPECT_NEAR(c1, 0.70710677f, 1e-7f);
  EXPECT_NEAR(c2, 0.0f, 1e-7f);
  // The values follow T(j+1) = 2x T(j) - T(j-1). At 0.5 that gives 2 * 0.5 * 0.5 - 1 = -0.5 and
  // then 2 * 0.5 * -0.5 - 0.5 = -1. T0 is a constant, so it stays 1 even for a NaN argument.
  expectCases({{"vec4.chebbasis(0.5)", false, "vec4", {1, 0.5f, -0.5f, -1}},
               {"vec3.chebbasis(2)", false, "vec3", {1, 2, 7}},
               {"vec1.chebbasis(3)", false, "vec1", {1}},
               {"vec2.chebbasis(3)", false, "vec2", {1, 3}},
               {"vec4.chebbasis(1)", false, "vec4", {1, 1, 1, 1}},
               {"vec4.chebbasis(-1)", false, "vec4", {1, -1, 1, -1}},
               {"vec3.chebbasis(0 / 0)", false, "vec3", {1, kNaN, kNaN}}},
              AstType::chebbasis);
}

// Each harmonic from its own cosine and sine of the float product k * theta, in order 1, e^(i theta),
// e^(-i theta), ...; against double formulas.
TEST(ElemBases, FourierAgainstHandFormulas)
{
  for (float theta : {0.3f, -1.7f, 2.5f, 11.0f}) {
    // Sizes 2 and 8 stop after a positive exponential and size 5 after a complete pair, so both
    // endings are covered.
    for (size_t n : {2u, 5u, 8u}) {
      std::vector<std::complex<float>> b(n);
      setFourierBasis(b, theta);
      EXPECT_EQ(b[0], std::complex<float>(1, 0));
      for (size_t i = 1; i < n; i++) {
        // Entries 1 and 2 belong to harmonic 1, entries 3 and 4 to harmonic 2. Odd entries take
        // the positive sine and even ones the negative.
        size_t k = (i + 1) / 2;
        // The product is rounded in float before widening. A double product would be a slightly
        // different angle for a theta like 0.3, and that difference would be charged to the
        // kernel.
        double phi = double(theta * float(k));
        double im = (i % 2 ? 1 : -1) * std::sin(phi);
        EXPECT_LE(ulps(b[i].real(), std::cos(phi)), 2) << theta << " " << i;
        EXPECT_LE(ulps(b[i].imag(), im), 2) << theta << " " << i;
      }
    }
  }
  // A NaN angle must spoil both parts of every entry except the constant first one.
  std::vector<std::complex<float>> b(5);
  setFourierBasis(b, kNaN);
  EXPECT_EQ(b[0], std::complex<float>(1, 0));
  for (size_t i = 1; i < 5; i++) EXPECT_TRUE(std::isnan(b[i].real()) && std::isnan(b[i].imag())) << i;
}

TEST(ElemBases, ChebyshevAgainstNumpyChebvander)
{
  // The points cover both ends of [-1, 1], the inside, and two outside it, 1.25 and -2, where the
  // polynomials grow quickly.
  std::vector<float> xs = {-1.0f, -0.8125f, -0.3f, 0.0f, 0.1f, 0.5f, 0.77f, 1.0f, 1.25f, -2.0f};
  std::string list;
  // to_string keeps six decimals, so the text may not be the exact float. The same round trip is
  // applied below before calling setChebBasis, which makes both sides start from one value.
  for (float x : xs) list += std::to_string(double(x)) + ",";
  std::vector<double> ref = pythonNumbers("import numpy as np\n"
                                          "x = np.array([" + list + "], dtype=np.float32).astype(np.float64)\n"
                                          "for v in np.polynomial.chebyshev.chebvander(x, 11).ravel(): print(repr(float(v)))\n");
  // Degree 11 gives twelve columns per point, flattened row by row, hence the index i * 12 + j.
  ASSERT_EQ(ref.size(), xs.size() * 12);
  for (size_t i = 0; i < xs.size(); i++) {
    std::vector<float> b(12);
    setChebBasis(b, float(std::stod(std::to_string(double(xs[i])))));
    for (size_t j = 0; j < 12; j++) {
      double want = ref[i * 12 + j];
      // The float recurrence: within a few ulps of the largest term seen so far.
      double scale = 1.0;
      // A term near zero still carries the rounding error of larger terms before it, so the
      // tolerance follows the largest magnitude up to j and not the term itself.
      for (size_t k = 0; k <= j; k++) scale = std::max(scale, std::fabs(ref[i * 12 + k]));
      // The allowance grows with the number of recurrence steps. For j = 11 and scale 1 it is 44 *
      // 6e-8 + 1e-7, about 2.7e-6.
      EXPECT_NEAR(b[j], want, 4 * j * 6e-8 * scale + 1e-7 * scale) << "x " << xs[i] << " T" << j;
    }
  }
}

// A matrix-typed prefix: the first column is the basis, every other entry zero, on every step and
// every active lane (pads start each step filled with canary bytes).
TEST(ElemBases, MatrixPrefixWritesZerosBeyondTheFirstColumn)
{
  SheetHarness h({{"a", "(0.75 ~ 0.125)"}, {"c", "mat3x2.chebbasis(a)"}, {"f", "cmat2x3.fourierbasis(a)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(typeName(h.type("c")), typeName(TypeTag(TK_mat, 3, 2)));
  EXPECT_EQ(typeName(h.type("f")), typeName(TypeTag(TK_cmat, 2, 3)));
  // The pairs are batch width and active lanes: a single lane, a partly filled batch and a full
  // one.
  for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 8}}) {
    HarnessRun r = h.run(w, n, 2);
    for (int l = 0; l < n; l++) {
      // The third entry is T2(0.75) = 1.5 * 0.75 - 1 = 0.125. Elements run down the columns, so
      // the first three are the basis and the last three are the second column.
      std::vector<float> want = {1, 0.75f, std::fma(1.5f, 0.75f, -1.0f), 0, 0, 0};
      for (uint32_t k = 0; k < 6; k++) EXPECT_TRUE(sameBits(r.elem(l, 1, "c", k), want[k])) << w << " " << l << " " << k;
      float s, c;
      sincosf(v(0.75f), &s, &c);
      // The first column holds two complex numbers, 1 and e^(ia), which take four floats. The
      // other two columns fill the remaining eight with zeros.
      std::vector<float> fw = {1, 0, c, s, 0, 0, 0, 0, 0, 0, 0, 0};
      for (uint32_t k = 0; k < 12; k++) EXPECT_TRUE(sameBits(r.elem(l, 1, "f", k), fw[k])) << w << " " << l << " " << k;
    }
  }
  // Rows and inactive lanes at the row level: written zeros, padding left alone.
  expectLaneRule("mat3x2.chebbasis(a)", AstType::chebbasis, LanePolicy::activeZero);
  expectLaneRule("cvec5.fourierbasis(a)", AstType::fourierbasis, LanePolicy::activeZero);
}

TEST(ElemBases, RefusedCallsAndTypes)
{
  // The full message is compared, including the prefix and argument types as called. A real prefix
  // is refused for the Fourier basis and a complex one for the Chebyshev basis.
  EXPECT_EQ(errorOf("vec4.fourierbasis(1)"), "Usage:\n  cvecN.fourierbasis(theta ∊ F)\nCalled as vec4.fourierbasis(F)\n");
  EXPECT_EQ(errorOf("cvec4.chebbasis(1)"), "Usage:\n  vecN.chebbasis(x ∊ F)\nCalled as cvec4.chebbasis(F)\n");
  for (char const *f : {"cvec3.fourierbasis(1, 2)", "cvec3.fourierbasis([1, 2])", "vec3.chebbasis(1im)", "vec3.chebbasis()"}) {
    // These calls have a wrong argument count or type, and only the start of the message and its
    // "Called as" part are checked.
    std::string e = errorOf(f);
    EXPECT_EQ(e.rfind("Usage:\n", 0), 0u) << f << ": " << e;
    EXPECT_NE(e.find("Called as "), std::string::npos) << f << ": " << e;
  }
  // The typing pass gives the prefix's type whatever the arguments.
  SheetHarness h = SheetHarness::formula("vec4.fourierbasis(1)");
  EXPECT_EQ(typeName(h.type("x")), "vec4");
  // No gradient reaches the argument.
  EXPECT_EQ(gradAt("sum(vec3.chebbasis(a))", 0.5f), 0.0f);
}

// ---- normal distribution ----

TEST(ElemNormal, WorkedValuesAndZeroOrNegativeStd)
{
  // A tolerance of 0 asks for the exact value. With std 0 the cdf becomes a step, 1 above the mean
  // and 0 below. With std -1 the density changes sign through its division by std, and the cdf at
  // 1 becomes the one at -1, 1 - 0.841345.
  struct Case {
    char const *formula;
    float want, tol;
  } const cases[] = {
    {"normalpdf(0, 0, 1)", 0.398942f, 1e-6f},   {"normallogpdf(0, 0, 1)", -0.918939f, 1e-6f},
    {"normalcdf(0, 0, 1)", 0.5f, 0},            {"normalcdf(1, 0, 1)", 0.841345f, 1e-6f},
    {"normalpdf(1, 0, 1)", 0.241971f, 1e-6f},   {"normallogpdf(1, 0, 1)", -1.418939f, 1e-6f},
    {"normalcdf(3, 1, 0)", 1, 0},               {"normalcdf(-3, 1, 0)", 0, 0},
    {"normalpdf(1, 0, -1)", -0.241971f, 1e-6f}, {"normalcdf(1, 0, -1)", 1 - 0.841345f, 1e-6f},
  };
  for (auto const &c : cases) {
    SheetHarness h = SheetHarness::formula(c.formula);
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    EXPECT_EQ(typeName(h.type("x")), "F");
    // Constant arguments still run a kernel.
    std::string f = c.formula;
    // The result lookup needs the operation's kind, so it is read from the formula's leading name.
    AstType kind = f.rfind("normalcdf", 0) == 0      ? AstType::normalcdf
                   : f.rfind("normallogpdf", 0) == 0 ? AstType::normallogpdf
                                                     : AstType::normalpdf;
    // A result in pad scope shows that the value is computed during the run and not folded into a
    // constant.
    auto r = h.result("x", kind);
    ASSERT_TRUE(r) << c.formula;
    EXPECT_EQ(r->scope, ValScope::pad) << c.formula;
    EXPECT_NEAR(h.run(1, 1, 1).f(0, 0, "x"), c.want, c.tol) << c.formula;
  }
  // In each of these the formula meets an undefined step: 0 / 0 when x equals the mean or the
  // exponential vanishes, infinities that cancel in the log-density, or the logarithm of a
  // negative std.
  for (char const *f : {"normalpdf(1, 0, 0)", "normalpdf(0, 0, 0)", "normallogpdf(2, 0, 0)", "normallogpdf(1, 0, -1)",
                        "normalcdf(1, 1, 0)"})
    EXPECT_TRUE(std::isnan(SheetHarness::formula(f).run(1, 1, 1).f(0, 0, "x"))) << f;
}

// The float kernels against math.erf-based double formulas, within stated ulps.
TEST(ElemNormal, AgainstErfBasedDoubles)
{
  // Eight positions, three means and three deviations make 72 triples, and the program prints
  // three numbers for each in the order pdf, logpdf, cdf.
  std::vector<std::array<float, 3>> args;
  for (float x : {-4.0f, -1.3f, -0.2f, 0.0f, 0.4f, 1.0f, 2.75f, 6.0f})
    for (float m : {-1.0f, 0.0f, 0.5f})
      for (float s : {0.25f, 1.0f, 3.0f}) args.push_back({x, m, s});
  std::string list;
  for (auto const &a : args) list += "(" + std::to_string(a[0]) + "," + std::to_string(a[1]) + "," + std::to_string(a[2]) + "),";
  std::vector<double> ref = pythonNumbers("import math\nimport numpy as np\n"
                                          "for x, m, s in [" + list + "]:\n"
                                          "  x, m, s = (float(np.float32(t)) for t in (x, m, s))\n"
                                          "  z = (x - m) / s\n"
                                          "  print(repr(math.exp(-z * z / 2) / (s * math.sqrt(2 * math.pi))))\n"
                                          "  print(repr(-z * z / 2 - math.log(s * math.sqrt(2 * math.pi))))\n"
                                          "  print(repr((1 + math.erf((x - m) / (s * math.sqrt(2)))) / 2))\n");
  ASSERT_EQ(ref.size(), args.size() * 3);
  for (size_t i = 0; i < args.size(); i++) {
    auto [x, m, s] = args[i];
    // The arguments pass through the same six-decimal text that Python was given, so both sides
    // evaluate identical floats.
    x = float(std::stod(std::to_string(x)));
    m = float(std::stod(std::to_string(m)));
    s = float(std::stod(std::to_string(s)));
    std::string at = std::to_string(x) + ", " + std::to_string(m) + ", " + std::to_string(s);
    // The density is compared in relative units even in the far tail. For x = 6, mean -1 and std
    // 0.25, z is 28 and the true value is far below float range. Both sides then round to 0, which
    // counts as no distance.
    EXPECT_LE(ulps(NormalPdfOp::f(x, m, s), ref[3 * i]), 8) << "pdf " << at;
    // The log-density cancels near its zero: absolute within a few ulps of its terms.
    EXPECT_NEAR(NormalLogPdfOp::f(x, m, s), ref[3 * i + 1], 4e-7 * (1 + std::fabs(ref[3 * i + 1]))) << "logpdf " << at;
    // The cdf by erff: absolute within a few ulps of 1 (its tail is not relative).
    EXPECT_NEAR(NormalCdfOp::f(x, m, s), ref[3 * i + 2], 3e-7) << "cdf " << at;
  }
}

TEST(ElemNormal, LanesAndRefusedCalls)
{
  expectLaneRule("normalpdf(a, 0, 1)", AstType::normalpdf, LanePolicy::activeZero);
  expectLaneRule("normallogpdf(a, 0, 1)", AstType::normallogpdf, LanePolicy::activeZero);
  expectLaneRule("normalcdf(a, 0.5, 2)", AstType::normalcdf, LanePolicy::activeZero);
  // Five of eight lanes: lanes 5 to 7 hold 0.
  SheetHarness h({{"a", "(0.75 ~ 0.125)"}, {"x", "normalcdf(a, 0, 1)"}});
  HarnessRun r = h.run(8, 5, 1);
  auto x = h.result("x", AstType::normalcdf);
  ASSERT_TRUE(x);
  // The inactive lanes are read straight from the pad, since the step values cover active lanes.
  for (int l = 5; l < 8; l++) EXPECT_EQ(r.padF(0, *x, l), 0.0f) << l;
  // The density does slope at 0.5, so a gradient of 0 means the operation passes none back.
  EXPECT_EQ(gradAt("normalpdf(a, 0, 1)", 0.5f), 0.0f);
  EXPECT_EQ(errorOf("normalcdf(1)"), "Usage:\n  normalcdf(x ∊ F, mean ∊ F, std ∊ F)\nCalled as normalcdf(F)\n");
  EXPECT_EQ(errorOf("normalpdf(1, 2, [1, 2])"),
            "Usage:\n  normalpdf(x ∊ F, mean ∊ F, std ∊ F)\nCalled as normalpdf(F, F, vec2)\n");
  EXPECT_EQ(errorOf("normallogpdf(1im, 0, 1)"),
            "Usage:\n  normallogpdf(x ∊ F, mean ∊ F, std ∊ F)\nCalled as normallogpdf(CF, F, F)\n");
}

// ---- windows ----

TEST(ElemWindows, WorkedValuesAndFolding)
{
  double const pi = 3.141592653589793;
  // Both ends belong to the window, and the nearest values outside give 0. A NaN position gives 1,
  // as it is neither below 0 nor above 1.
  expectCases({{"rectangularWindow(0)", true, "F", {1}},
               {"rectangularWindow(1)", true, "F", {1}},
               {"rectangularWindow(-0.001)", true, "F", {0}},
               {"rectangularWindow(1.001)", true, "F", {0}},
               {"rectangularWindow(0 / 0)", true, "F", {1}}},
              AstType::rectangularWindow);
  // With the default alpha of 0.5 each taper is 0.25 wide, so 0.125 is halfway up: 0.5 * (1 +
  // cos(-pi / 2)) = 0.5. An alpha that is zero, negative or NaN leaves no taper. Alpha is not
  // capped at 1: with alpha 2 the position 0.5 gives 0.5, where a cap would give 1.
  expectCases({{"tukeyWindow(0)", true, "F", {0}},
               {"tukeyWindow(0.125)", true, "F", {0.5f}},
               {"tukeyWindow(0.25)", true, "F", {1}},
               {"tukeyWindow(0.6)", true, "F", {1}},
               {"tukeyWindow(0.75)", true, "F", {1}},
               {"tukeyWindow(0.875)", true, "F", {0.5f}},
               {"tukeyWindow(1)", true, "F", {0}},
               {"tukeyWindow(0.25, 1)", true, "F", {0.5f}},
               {"tukeyWindow(0.1, 0)", true, "F", {1}},
               {"tukeyWindow(0.1, -2)", true, "F", {1}},
               {"tukeyWindow(0.5, 2)", true, "F", {0.5f}},
               {"tukeyWindow(0.3, 0 / 0)", true, "F", {1}},
               // The base library's windows keep a NaN position as NaN (rectangular aside).
               {"tukeyWindow(0 / 0)", true, "F", {kNaN}},
               {"tukeyWindow(1.5, 0.5)", true, "F", {0}}},
              AstType::tukeyWindow);
  // The argument of sin(u) / u is u = 2 pi (t - 0.5). At 0.25 that is -pi / 2, which gives 2 / pi,
  // and 0.75 mirrors it.
  expectCases({{"lanczosWindow(0.5)", true, "F", {1}},
               {"lanczosWindow(0.25)", true, "F", {float(2 / pi)}},
               {"lanczosWindow(0.75)", true, "F", {float(2 / pi)}},
               {"lanczosWindow(-0.001)", true, "F", {0}},
               {"lanczosWindow(0 / 0)", true, "F", {kNaN}}},
              AstType::lanczosWindow);
  // At the ends: sin(pi) / pi rounded to float, not zero.
  float end = SheetHarness::formula("lanczosWindow(0)").run(1, 1, 1).f(0, 0, "x");
  EXPECT_GT(end, 0.0f);
  EXPECT_LT(end, 1e-16f);
  // At 0.25 the first and third cosines vanish and the second is -1, leaving 0.355768 - 0.144232 =
  // 0.211536. At 0.5 all four coefficients add up to 1.
  expectCases({{"nuttallWindow(0.5)", true, "F", {1}},
               {"nuttallWindow(0.25)", true, "F", {0.211536f}},
               {"nuttallWindow(1.5)", true, "F", {0}},
               {"nuttallWindow(0 / 0)", true, "F", {kNaN}}},
              AstType::nuttallWindow);
  // The coefficients cancel at both ends, but only up to rounding, so a tiny remainder is accepted
  // instead of an exact 0.
  EXPECT_LT(std::fabs(SheetHarness::formula("nuttallWindow(0)").run(1, 1, 1).f(0, 0, "x")), 1e-16f);
  EXPECT_LT(std::fabs(SheetHarness::formula("nuttallWindow(1)").run(1, 1, 1).f(0, 0, "x")), 1e-16f);
}

// Per-step windows against their textbook definitions in double, at many positions and lanes.
TEST(ElemWindows, PerStepAgainstTextbookDefinitions)
{
  double const pi = 3.141592653589793;
  auto nuttall = [&](double x) {
    return 0.355768 - 0.487396 * std::cos(2 * pi * x) + 0.144232 * std::cos(4 * pi * x) - 0.012604 * std::cos(6 * pi * x);
  };
  // The formula divides by a, so it holds for positive alpha only. The first line is the rising
  // taper, the second its mirror image.
  auto tukey = [&](double x, double a) {
    if (x < a / 2) return 0.5 * (1 + std::cos(pi * (2 * x / a - 1)));
    if (x > 1 - a / 2) return 0.5 * (1 + std::cos(pi * (2 * (1 - x) / a - 1)));
    return 1.0;
  };
  // sin(u) / u has the limit 1 at the centre, and the small threshold avoids 0 / 0 there.
  auto lanczos = [&](double x) {
    double u = 2 * pi * (x - 0.5);
    return std::fabs(u) < 1e-6 ? 1.0 : std::sin(u) / u;
  };
  // Adding a * 0 ties t and al to a parameter without changing their values, so the windows get
  // varying arguments instead of constants. k takes the default alpha and k2 an alpha held in a
  // cell.
  SheetHarness h({{"a", "(0.5 ~ 0.125)"}, {"t", "a * 0 + time"}, {"al", "0.3 + a * 0"}, {"n", "nuttallWindow(t)"},
                  {"k", "tukeyWindow(t)"}, {"k2", "tukeyWindow(t, al)"}, {"z", "lanczosWindow(t)"}, {"q", "rectangularWindow(t - 0.5)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 3, 60);
  for (int s = 0; s < 60; s++) {
    for (int l = 0; l < 3; l++) {
      double t = r.f(l, s, "t");
      // The reference formulas have no cutoff outside 0 to 1, so steps later than time 1 are left
      // out.
      if (t > 1) continue;
      EXPECT_NEAR(r.f(l, s, "n"), nuttall(t), 1e-7) << t;
      EXPECT_NEAR(r.f(l, s, "k"), tukey(t, 0.5), 1e-7) << t;
      // The sheet holds alpha as a float, so the reference widens 0.3f instead of using the double
      // 0.3.
      EXPECT_NEAR(r.f(l, s, "k2"), tukey(t, double(0.3f)), 1e-7) << t;
      EXPECT_NEAR(r.f(l, s, "z"), lanczos(t), 1e-7) << t;
      // The shifted argument t - 0.5 reaches the window's lower edge at t = 0.5, and with t at
      // most 1 it never passes the upper one.
      EXPECT_EQ(r.f(l, s, "q"), t >= 0.5 ? 1.0f : 0.0f) << t;
    }
  }
  expectLaneRule("nuttallWindow(a)", AstType::nuttallWindow, LanePolicy::activeZero);
  expectLaneRule("tukeyWindow(a, a)", AstType::tukeyWindow, LanePolicy::activeZero);
  expectLaneRule("lanczosWindow(a)", AstType::lanczosWindow, LanePolicy::activeZero);
  expectLaneRule("rectangularWindow(a)", AstType::rectangularWindow, LanePolicy::activeZero);
  EXPECT_EQ(gradAt("nuttallWindow(a)", 0.3f), 0.0f);
}

TEST(ElemWindows, RefusedCalls)
{
  // The usage text lists both forms, including the default alpha for the short one.
  EXPECT_EQ(errorOf("tukeyWindow(1, 2, 3)"),
            "Usage:\n  tukeyWindow(t ∊ F) with alpha = 0.5\n  tukeyWindow(t ∊ F, alpha ∊ F)\nCalled as tukeyWindow(F, F, F)\n");
  EXPECT_EQ(errorOf("nuttallWindow(1, 2)"), "Usage:\n  nuttallWindow(t ∊ F)\nCalled as nuttallWindow(F, F)\n");
  EXPECT_EQ(errorOf("lanczosWindow([1, 2])"), "Usage:\n  lanczosWindow(t ∊ F)\nCalled as lanczosWindow(vec2)\n");
  EXPECT_EQ(errorOf("rectangularWindow(1im)"), "Usage:\n  rectangularWindow(t ∊ F)\nCalled as rectangularWindow(CF)\n");
  EXPECT_EQ(errorOf("tukeyWindow(alpha=1)").rfind("Usage:\n", 0), 0u);
}

// ---- built-in self-tests ----

// The records of the trigonometric operations, newest first, as the list holds them.
TEST(TrigSelfTests, RegisteredInOrder)
{
  // Each pair is a record's name and its sheet text. The numbers in the names fall from 224 to 24,
  // because a list with the newest first reverses the order of registration.
  char const *want[][2] = {
    {"fourierbasis at src/emit_ops_trig:224",
     "\nx = cvec4.fourierbasis(0.25pi) ~~~ [1+0im, 0.707+0.707im, 0.707+-0.707im, 0+1im]\n"},
    {"atan2 at src/emit_ops_trig:187", "\nx = atan2(1, 1) ~~~ 0.25pi\n"},
    {"tanh at src/emit_ops_trig:137", "\ny = tanh(0) ~~~ 0\nz = tanh([0,1,2]) ~~~ [0, 0.761594, 0.964027]\n"},
    {"cosh at src/emit_ops_trig:115", "\ny = cosh(0) ~~~ 1\nz = cosh([0,1,2]) ~~~ [1, 1.54308, 3.762195]\n"},
    {"sinh at src/emit_ops_trig:92", "\ny = sinh(0) ~~~ 0\nz = sinh([0,1,2]) ~~~ [0, 1.1752012, 3.62686041]\n"},
    {"tan at src/emit_ops_trig:68", "\ny = tan(0.25pi) ~~~ 1\n"},
    {"cos at src/emit_ops_trig:47", "\ny = cos(pi) ~~~ -1\n"},
    {"sin at src/emit_ops_trig:24", "\ny = sin(0.5pi) ~~~ 1\nz = sin([0.5pi, 0, -0.5pi, pi]) ~~~ [1, 0, -1, 0]\n"},
  };
  // The list is shared, so other records may come before these. The search skips to the first
  // expected name, and from there the eight must follow each other without a gap.
  DefTestInstance const *p = DefTestInstance::head;
  while (p && std::string(p->name) != want[0][0]) p = p->next;
  ASSERT_TRUE(p) << "no fourierbasis record";
  for (auto const &w : want) {
    ASSERT_TRUE(p) << w[0];
    EXPECT_STREQ(p->name, w[0]);
    EXPECT_STREQ(p->text, w[1]);
    p = p->next;
  }
}

// Cells "name = formula", one a line after the leading line break.
SheetDefs cellsOf(char const *text)
{
  SheetDefs defs;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The split is at the first " = ", and the ~~~ assertion stays in the formula: "y = cos(pi)
    // ~~~ -1" becomes cell y with "cos(pi) ~~~ -1". Lines without that separator, such as the
    // empty first one, are skipped.
    size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    defs.push_back({line.substr(0, eq), line.substr(eq + 3)});
  }
  return defs;
}

// Every record's sheet compiles and no assertion flags a cell, at every width.
TEST(TrigSelfTests, EveryRecordHolds)
{
  // The count guards against an empty list, for which the loop would pass without testing
  // anything.
  int ran = 0;
  for (DefTestInstance const *p = DefTestInstance::head; p; p = p->next) {
    SheetDefs defs = cellsOf(p->text);
    ASSERT_FALSE(defs.empty()) << p->name;
    SheetHarness h(defs);
    ASSERT_TRUE(h.ok()) << p->name << ": " << h.errors();
    for (auto [w, n] : {std::pair{1, 1}, {4, 4}, {8, 6}}) {
      HarnessRun r = h.run(w, n, 2);
      // A failing ~~~ does not stop the run. It adds an entry to the lane's flagged list, so each
      // active lane must end with an empty one.
      for (int l = 0; l < n; l++) EXPECT_TRUE(r.flagged.at(size_t(l)).empty()) << p->name << " width " << w << " lane " << l;
    }
    ran++;
  }
  // Eight is the number of trigonometric records expected above, and other registered records may
  // raise the count.
  EXPECT_GE(ran, 8);
  // The runner would see a failing assertion.
  SheetHarness bad(cellsOf("\ny = cos(pi) ~~~ 1\n"));
  // A false assertion still compiles, since cos(pi) is compared with 1 only when the sheet runs.
  // Without this check, a harness that never flagged anything would pass the loop above.
  ASSERT_TRUE(bad.ok()) << bad.errors();
  EXPECT_FALSE(bad.run(1, 1, 1).flagged.at(0).empty());
}

} // namespace
