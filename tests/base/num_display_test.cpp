/*
 * Checks the number helpers behind a numeric display: rounding to 1-2-5 steps, tidy axis scales,
 * compressions with their inverses, soft clamps and short texts. Fixed input and output pairs go
 * through expectTable, while sweeps over many magnitudes check bounds instead of exact results.
 * Inverse functions are tested by a round trip whose tolerance grows with the input. The tests
 * share constants and small helpers but no mutable state, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/num_display.h"

namespace {

double const inf = std::numeric_limits<double>::infinity();
double const nan = std::numeric_limits<double>::quiet_NaN();

// One table row. A NaN in want asks for a NaN result of whatever sign or payload.
struct Case {
  double x, want;
};

// The name is passed along because a function pointer would print as a bare address in a failure
// message.
void expectTable(char const *name, double (*f)(double), std::vector<Case> const &cases)
{
  for (auto const &c : cases) {
    double got = f(c.x);
    // NaN compares unequal even to itself, so EXPECT_DOUBLE_EQ could not pass for a wanted NaN.
    // The other rows tolerate a few units in the last place.
    if (std::isnan(c.want)) EXPECT_TRUE(std::isnan(got)) << name << "(" << c.x << ") = " << got;
    else EXPECT_DOUBLE_EQ(got, c.want) << name << "(" << c.x << ")";
  }
}

// The mantissa of a positive v in [1, 10), by the library's own log10.
double mantissa(double v) { return v / std::pow(10.0, std::floor(std::log10(v))); }

bool isOneTwoFive(double v)
{
  double m = mantissa(v);
  // 10 is listed beside 1 because rounding in log10 or pow can put a power of ten one decade too
  // low, where its mantissa comes out as about 10.
  for (double t : {1.0, 2.0, 5.0, 10.0})
    if (std::fabs(m - t) < 1e-9 * t) return true;
  return false;
}

TEST(NumDisplay, IntervalQuantizersOnTheirTables)
{
  expectTable("quantizeIntervalDn", quantizeIntervalDn,
    {{0, 1}, {-1, 1}, {nan, 1}, {0.15, 0.1}, {0.3, 0.2}, {4.9, 2}, {5, 5}, {19, 10}, {1234, 1000}, {1, 1}, {10, 10},
      // The decade reached for 1e-7 by division lies just above it.
      {1e-7, 5e-8},
      // Infinity once looped for ever.
      {inf, 1}, {-inf, 1}});
  // Up does not leave each step value alone: 1 becomes 2 and 0.1 becomes 0.2, yet 0.5, 10 and 100
  // stay. Zero, negative, NaN and infinite inputs fall back to 1.
  expectTable("quantizeIntervalUp", quantizeIntervalUp,
    {{0, 1}, {-3, 1}, {nan, 1}, {1, 2}, {0.1, 0.2}, {0.3, 0.5}, {0.5, 0.5}, {0.7, 1}, {3, 5}, {10, 10}, {11, 20},
      {12, 20}, {51, 100}, {0.07, 0.1}, {100, 100}, {inf, 1}, {-inf, 1}});
  // The floor here is 1, so 0.3 gives 1 where the interval quantizers would go on to smaller
  // decades.
  expectTable("quantizeSubsample", quantizeSubsample,
    {{0.3, 1}, {1, 1}, {-5, 1}, {nan, 1}, {1.5, 2}, {3, 5}, {9.99, 10}, {10, 10}, {101, 200}, {inf, 1}});
}

TEST(NumDisplay, IntervalQuantizersBracketTheirInputAcrossTheRange)
{
  // Every decade from the smallest normal numbers to the largest: Dn is the largest 1-2-5 value at
  // most x, Up the smallest of its candidates at least x; both finite.
  for (int k = -307; k <= 307; k++) {
    // 2.0 sits on a step, 4.99 just under one, and 7.5 needs the next decade when rounded up.
    for (double m : {1.37, 2.0, 4.99, 7.5}) {
      double x = m * std::pow(10.0, k);
      double dn = quantizeIntervalDn(x), up = quantizeIntervalUp(x);
      ASSERT_TRUE(std::isfinite(dn) && std::isfinite(up)) << x;
      EXPECT_LE(dn, x * (1 + 1e-12)) << x;
      // Neighbouring steps are at most a factor of 2.5 apart, from 2 to 5: for 4.99 the answer 2
      // still exceeds 4.99 / 2.5 = 1.996. The 1e-12 slack absorbs the rounding of pow.
      EXPECT_GT(dn, x / 2.5 * (1 - 1e-12)) << x;
      EXPECT_TRUE(isOneTwoFive(dn)) << x << " -> " << dn;
      EXPECT_GE(up, x * (1 - 1e-12)) << x;
      // For 7.5e307 the right side overflows to infinity, and the check then rests on the
      // finiteness asserted above.
      EXPECT_LT(up, x * 2.5 * (1 + 1e-12)) << x;
      EXPECT_TRUE(isOneTwoFive(up)) << x << " -> " << up;
    }
  }
}

TEST(NumDisplay, IntervalQuantizersStayFiniteAtTheEdgesOfDoubles)
{
  // For DBL_MAX and 1.5e308 the next step, 2e308, is no finite double. The result therefore need
  // not be a 1-2-5 value here, just finite and on the proper side.
  for (double x : {DBL_MAX, 1.5e308, 6e307, 1e308}) {
    double dn = quantizeIntervalDn(x), up = quantizeIntervalUp(x), sub = quantizeSubsample(x);
    EXPECT_TRUE(std::isfinite(dn) && dn <= x && dn > x / 10) << x << " " << dn;
    EXPECT_TRUE(std::isfinite(up) && up >= x) << x << " " << up;
    EXPECT_TRUE(std::isfinite(sub) && sub >= x) << x << " " << sub;
  }
  // Denormals, where division by 10 runs out of bits: the answers stay positive and on their side.
  for (double x : {5e-324, 1e-323, 3e-320, DBL_MIN}) {
    double dn = quantizeIntervalDn(x), up = quantizeIntervalUp(x);
    EXPECT_TRUE(dn > 0 && dn <= x) << x << " " << dn;
    // The bound 1e-300 rejects the fallback value 1, which would otherwise pass as a finite number
    // above x.
    EXPECT_TRUE(std::isfinite(up) && up >= x && up < 1e-300) << x << " " << up;
  }
}

TEST(NumDisplay, TidyScales)
{
  // The rows round up to 1, 1.5, 2, 3, 5, 7 or 10 times a power of ten. Zero stays zero and a
  // negative input gives NaN.
  expectTable("tidyScale", tidyScale,
    {{1, 1}, {1.2, 1.5}, {2.5, 3}, {6, 7}, {7.5, 10}, {0.04, 0.05}, {0, 0}, {-1, nan}, {nan, nan}, {1500, 1500},
      {1501, 2000}, {7000.5, 10000}});
  EXPECT_EQ(tidyScaleUp(1), 1.5);
  // 0.6 / 0.1 is just below 6, so 7 times the decade 0.1.
  EXPECT_EQ(tidyScaleDn(1), 7 * (1 / 10.0));
  // In doubles 7 * 0.1 is 0.7000000000000001, so computing the step as 7 / 10 would change the
  // result and fail here.
  EXPECT_NE(tidyScaleDn(1), 0.7);
  EXPECT_EQ(tidyScaleUp(2), tidyScale(2.48));
  // Large and small inputs: a power of ten by repeated steps, never a loop without end.
  EXPECT_NEAR(tidyScale(2.9e300) / 3e300, 1, 1e-12);
  EXPECT_NEAR(tidyScale(6.5e-300) / 7e-300, 1, 1e-12);
  EXPECT_TRUE(std::isinf(tidyScale(inf)));
}

TEST(NumDisplay, GradientAndPowerCompressions)
{
  // The expected numbers agree with 0.4 * cbrt(|x| + 0.001): zero gives 0.4 * 0.1 = 0.04, and
  // 15.625 gives 0.4 * 2.5 = 1, where the clamp begins. The sign comes from the sign bit, so -0.0
  // gives -0.04.
  EXPECT_DOUBLE_EQ(compressGrad(0), 0.04);
  EXPECT_DOUBLE_EQ(compressGrad(-0.0), -0.04);
  EXPECT_EQ(compressGrad(100), 1);
  EXPECT_EQ(compressGrad(-100), -1);
  EXPECT_TRUE(std::isnan(compressGrad(nan)));
  for (double x : {-10.0, -0.5, -1e-3, 0.0, 2e-4, 0.3, 7.0, 15.0}) {
    double y = compressGrad(x);
    EXPECT_LE(std::fabs(y), 1);
    // Undone but for the offset (inside the clamp, which 15.625 reaches).
    EXPECT_NEAR(expandGrad(y), std::copysign(std::fabs(x) + 0.001, y), 1e-12 * (1 + std::fabs(x))) << x;
  }
  // The root is taken of the magnitude and the sign put back, which is why a negative x works with
  // a fractional exponent.
  EXPECT_DOUBLE_EQ(compressPower(-8, 3), -2);
  EXPECT_DOUBLE_EQ(expandPower(-2, 3), -8);
  EXPECT_DOUBLE_EQ(compressPower(0.25, 2), 0.5);
  for (double x : {-3.5, -0.2, 0.0, 0.7, 40.0})
    for (double p : {0.5, 2.0, 3.0}) EXPECT_NEAR(expandPower(compressPower(x, p), p), x, 1e-12 * (1 + std::fabs(x)));
}

TEST(NumDisplay, SoftClampsAreMutualInverses)
{
  // Outside [-1, 1] the magnitude becomes 1 + ln|x|, so e gives 2 and -e^3 gives -4.
  EXPECT_DOUBLE_EQ(softclamp(std::exp(1.0)), 2);
  EXPECT_DOUBLE_EQ(softunclamp(2.0), std::exp(1.0));
  EXPECT_DOUBLE_EQ(softclamp(-std::exp(3.0)), -4);
  EXPECT_FLOAT_EQ(softclamp(std::exp(1.0f)), 2.0f);
  EXPECT_FLOAT_EQ(softunclamp(-2.0f), -std::exp(1.0f));
  // Inside [-1, 1], ends included, the values must pass through bit for bit, hence EXPECT_EQ.
  for (double x : {-1.0, -0.25, 0.0, 0.5, 1.0}) {
    EXPECT_EQ(softclamp(x), x);
    EXPECT_EQ(softunclamp(x), x);
    EXPECT_EQ(softclamp(float(x)), float(x));
  }
  EXPECT_TRUE(std::isnan(softclamp(nan)));
  EXPECT_TRUE(std::isnan(softunclamp(nan)));
  EXPECT_TRUE(std::isnan(softclamp(std::numeric_limits<float>::quiet_NaN())));
  for (double x : {-1e6, -30.0, -1.5, 1.0001, 2.0, 55.0, 1e12}) {
    EXPECT_NEAR(softunclamp(softclamp(x)) / x, 1, 1e-12) << x;
    // The exponential turns an absolute error in the clamped value into a relative one. Near 28.6,
    // the image of 1e12, floats lie about 2e-6 apart, so 1e-5 is the tolerance.
    EXPECT_NEAR(softunclamp(float(softclamp(float(x)))) / float(x), 1, 1e-5) << x;
  }
  // Continuous with slope 1 on both sides of 1.
  double h = 1e-7;
  EXPECT_NEAR((softclamp(1 + h) - softclamp(1 - h)) / (2 * h), 1, 1e-6);
  EXPECT_NEAR((softunclamp(1 + h) - softunclamp(1 - h)) / (2 * h), 1, 1e-6);
}

TEST(NumDisplay, ShortTexts)
{
  struct Eng {
    double x;
    int digits;
    char const *want;
  };
  // Exponents are multiples of three, and the leading part can run into the thousands: 1e6 with
  // two digits prints as +1000e3. Zero of either sign has no plus, and digit counts outside the
  // usable range are limited instead of refused.
  for (Eng c : std::vector<Eng>{{12345, 3, "+12.3e3"}, {123.4, 3, "+123"}, {-0.000123, 3, "-0.123e-3"}, {0.5, 3, "+0.500"},
         {0, 3, "0"}, {-0.0, 3, "0"}, {inf, 3, "<err>"}, {-inf, 3, "<err>"}, {nan, 3, "<err>"}, {1e6, 2, "+1000e3"},
         {2.5e-9, 3, "+2.50e-9"}, {-7, 1, "-7"}, {123.4, -5, "+123"}, {1.5, INT_MAX, "+1.500000"},
         {2e-300, 3, "+2.00e-300"}, {3e300, 3, "+3000e297"}}) {
    EXPECT_EQ(fmteng(c.x, c.digits), c.want) << c.x << " " << c.digits;
  }
  struct Approx {
    double x;
    std::string (*f)(double);
    char const *want;
  };
  // Digits are cut off, not rounded: 1.2399 to three digits is 1.23, not 1.24. Integer digits are
  // kept in full, and decimals stop at six, so 1e-9 shows as zero.
  for (Approx c : std::vector<Approx>{{123.456, fmta2, "123"}, {1.2399, fmta2, "1.2"}, {-0.012345, fmta2, "-0.012"},
         {5, fmta2, "5.0"}, {0, fmta3, "0"}, {-0.0, fmta3, "0"}, {inf, fmta3, "<err>"}, {nan, fmta3, "<err>"},
         {-nan, fmta2, "<err>"}, {1.2399, fmta3, "1.23"}, {-0.012345, fmta3, "-0.0123"}, {98765, fmta3, "98765"},
         {1e-9, fmta3, "0.000000"}}) {
    EXPECT_EQ(c.f(c.x), c.want) << c.x;
  }
  // The largest double prints all of its 309 digits, no more decimals.
  std::string big = fmta3(DBL_MAX);
  EXPECT_EQ(big.size(), 309u);
  EXPECT_EQ(big.find('.'), std::string::npos);
}

} // namespace
