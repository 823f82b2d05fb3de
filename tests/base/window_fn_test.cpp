/*
 * Checks the window functions on positions from 0 to 1 against NumPy, closed formulas and exact
 * fused expressions, then at the ends, outside the range and for NaN. pos turns a sample number
 * into a position, so that sample n lines up with element n of a 41-point NumPy window. EXPECT_EQ
 * marks results that must match to the last bit, while EXPECT_NEAR leaves room for rounding in the
 * cosines. The lookup by name is compared with calling the same functions directly.
 */
#include <gtest/gtest.h>

#include "support/python.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/window_fn.h"

namespace {

constexpr double kPi = 3.141592653589793;

// The Python expressions below spell out 41 and 40.0 themselves, so they have to change together
// with this constant.
constexpr int kPoints = 41;

// Position of sample n of a kPoints-sample window.
double pos(int n)
{
  // Dividing by kPoints - 1 includes both ends: sample 0 lies at 0, sample 20 at 0.5 and sample 40
  // at exactly 1.
  return static_cast<double>(n) / (kPoints - 1);
}

TEST(WindowFn, MatchNumpyWindows)
{
  struct Case {
    char const *expr;
    double (*f)(double);
  } cases[] = {
      {"np.hanning(41)", hannWindow},
      {"np.hamming(41)", hammingWindow},
      {"np.blackman(41)", blackmanWindow},
      {"np.sinc(2*np.arange(41)/40.0-1)", lanczosWindow},
      {"np.ones(41)", rectangularWindow},
  };
  for (auto &c : cases) {
    // repr prints enough digits to identify a double exactly, which a tolerance of 2e-15 depends
    // on.
    auto ref = numpyValues(std::string("for v in ") + c.expr + ": print(repr(float(v)))");
    ASSERT_EQ(ref.size(), static_cast<size_t>(kPoints)) << c.expr;
    for (int n = 0; n < kPoints; n++) EXPECT_NEAR(c.f(pos(n)), ref[n], 2e-15) << c.expr << " at " << n;
  }
}

TEST(WindowFn, NuttallAndWelchClosedForms)
{
  auto nut = numpyValues(
      "y=np.pi*np.arange(41)/40.0\n"
      "for v in 0.355768-0.487396*np.cos(2*y)+0.144232*np.cos(4*y)-0.012604*np.cos(6*y): print(repr(float(v)))");
  ASSERT_EQ(nut.size(), static_cast<size_t>(kPoints));
  for (int n = 0; n < kPoints; n++) {
    EXPECT_NEAR(nuttallWindow(pos(n)), nut[n], 2e-15) << n;
    double d = pos(n) - 0.5;
    EXPECT_NEAR(welchWindow(pos(n)), 1.0 - 4.0 * d * d, 1e-15) << n;
  }
  EXPECT_NEAR(nuttallWindow(0.0), 0.0, 1e-15);
  EXPECT_NEAR(nuttallWindow(0.5), 1.0, 1e-15);
  // At a quarter the first and third cosines vanish and the second is -1, which leaves 0.355768 -
  // 0.144232 = 0.211536.
  EXPECT_NEAR(nuttallWindow(0.25), 0.211536, 1e-15);
  EXPECT_EQ(welchWindow(0.25), 0.75);
  EXPECT_EQ(welchWindow(0.0), 0.0);
  EXPECT_EQ(welchWindow(1.0), 0.0);
}

TEST(WindowFn, EndsCentreAndOutside)
{
  double (*all[])(double) = {rectangularWindow, hannWindow,    hammingWindow, blackmanWindow,
                             nuttallWindow,     lanczosWindow, welchWindow};
  for (auto f : all) {
    // Outside 0 to 1 the result is exactly 0, even for windows whose cosines would simply repeat
    // there.
    EXPECT_EQ(f(-0.0001), 0.0);
    EXPECT_EQ(f(1.0001), 0.0);
    EXPECT_EQ(f(-1e300), 0.0);
    EXPECT_EQ(f(std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_NEAR(f(0.5), 1.0, 1e-15);
  }
  EXPECT_EQ(tukeyWindow(-0.0001, 0.5), 0.0);
  EXPECT_EQ(tukeyWindow(1.0001, 0.5), 0.0);
  EXPECT_EQ(rectangularWindow(0.0), 1.0);
  EXPECT_EQ(rectangularWindow(1.0), 1.0);
  EXPECT_EQ(hannWindow(0.0), 0.0);
  EXPECT_NEAR(hannWindow(1.0), 0.0, 1e-15);
  EXPECT_EQ(hannWindow(0.5), 1.0);
  EXPECT_NEAR(hammingWindow(0.0), 0.08, 1e-16);
  EXPECT_NEAR(hammingWindow(1.0), 0.08, 1e-15);
  EXPECT_NEAR(blackmanWindow(0.0), 0.0, 1e-16);
  EXPECT_NEAR(blackmanWindow(0.5), 1.0, 2.3e-16);
  EXPECT_EQ(lanczosWindow(0.5), 1.0);
  // Very close to the centre the window returns exactly 1 in place of sin(t)/t, which is 0/0 at
  // the centre itself. An offset of 1e-7 is inside that zone, although the true value is about 1 -
  // 6.6e-14, and 1e-6 is outside it.
  EXPECT_EQ(lanczosWindow(0.5 + 1e-7), 1.0);
  EXPECT_NE(lanczosWindow(0.5 + 1e-6), 1.0);
  EXPECT_NEAR(lanczosWindow(0.0), 0.0, 1e-15);
  EXPECT_NEAR(lanczosWindow(1.0), 0.0, 1e-15);
}

// The fused forms are part of the contract: results are bit-exact with these expressions.
TEST(WindowFn, FusedFormsAreExact)
{
  for (int n = 0; n <= 64; n++) {
    // The small offset cycles through 0, 0.001 and 0.002, so that not every position is a multiple
    // of 1/64. It takes n = 64 to 1.001, which the next line skips.
    double x = n / 64.0 + 1e-3 * (n % 3);
    if (x > 1.0) continue;
    double c2 = std::cos(6.283185307179586 * x), c4 = std::cos(12.566370614359172 * x);
    // fma rounds once where a separate multiplication and addition round twice, so rewriting a
    // window without it can change the last bit and fail here.
    EXPECT_EQ(hammingWindow(x), std::fma(c2, -0.46, 0.54)) << x;
    EXPECT_EQ(blackmanWindow(x), std::fma(c4, 0.08, std::fma(c2, -0.5, 0.42))) << x;
    EXPECT_EQ(welchWindow(x), std::fma((x - 0.5) * (x - 0.5), -4.0, 1.0)) << x;
  }
}

TEST(WindowFn, Tukey)
{
  // The second argument is the share of the window taken by the two tapers together. With 0.5 each
  // is 0.25 wide, so at 0.1 the phase is pi * (0.1 / 0.25 - 1) = -0.6 pi, and 0.9 is its mirror
  // image.
  EXPECT_DOUBLE_EQ(tukeyWindow(0.1, 0.5), 0.5 * (std::cos(-0.6 * kPi) + 1.0));
  EXPECT_DOUBLE_EQ(tukeyWindow(0.9, 0.5), 0.5 * (std::cos(-0.6 * kPi) + 1.0));
  EXPECT_EQ(tukeyWindow(0.5, 0.5), 1.0);
  EXPECT_EQ(tukeyWindow(0.25, 0.5), 1.0);
  EXPECT_EQ(tukeyWindow(0.75, 0.5), 1.0);
  EXPECT_NEAR(tukeyWindow(0.0, 0.5), 0.0, 1e-16);
  EXPECT_NEAR(tukeyWindow(1.0, 0.5), 0.0, 1e-16);
  for (int n = 0; n <= 100; n++) {
    double x = n / 100.0;
    // A share of 0 leaves no taper and gives 1 throughout, while a share of 1 leaves no flat part
    // and gives the Hann window.
    EXPECT_EQ(tukeyWindow(x, 0.0), 1.0) << x;
    EXPECT_NEAR(tukeyWindow(x, 1.0), hannWindow(x), 1e-15) << x;
    EXPECT_NEAR(tukeyWindow(x, 0.3), tukeyWindow(1.0 - x, 0.3), 1e-15) << x;
    double t = tukeyWindow(x, 0.3);
    EXPECT_GE(t, 0.0);
    EXPECT_LE(t, 1.0);
  }
}

TEST(WindowFn, NotANumberPosition)
{
  double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN does not count as outside the range. The rectangular window answers 1 for it, while the
  // others pass the NaN on.
  EXPECT_EQ(rectangularWindow(nan), 1.0);
  double (*others[])(double) = {hannWindow, hammingWindow, blackmanWindow, nuttallWindow, lanczosWindow, welchWindow};
  for (auto f : others) EXPECT_TRUE(std::isnan(f(nan)));
  for (double alpha : {0.0, 0.5, 1.0}) EXPECT_TRUE(std::isnan(tukeyWindow(nan, alpha))) << alpha;
  EXPECT_TRUE(std::isnan(getNamedWindow("tukey0.5")(nan)));
}

TEST(WindowFn, NamedWindows)
{
  struct Case {
    char const *name;
    double (*f)(double);
  } cases[] = {
      {"rectangular", rectangularWindow}, {"hann", hannWindow},       {"hamming", hammingWindow},
      {"blackman", blackmanWindow},       {"nuttall", nuttallWindow}, {"lanczos", lanczosWindow},
      {"welch", welchWindow},
  };
  for (auto &c : cases) {
    auto w = getNamedWindow(c.name);
    for (double x : {-0.5, 0.0, 0.1, 0.3, 0.5, 0.77, 1.0, 1.5}) EXPECT_EQ(w(x), c.f(x)) << c.name << " " << x;
  }
  // The name is destroyed before the function is called, so the returned function must not refer
  // back to that string.
  std::function<double(double)> tukey;
  {
    std::string name = "tukey0.5";
    tukey = getNamedWindow(name);
  }
  for (int n = -5; n <= 105; n++) EXPECT_EQ(tukey(n / 100.0), tukeyWindow(n / 100.0, 0.5)) << n;

  // Names must match exactly: other case, a trailing blank or newline, a missing number and even
  // 0.50 for 0.5 are refused, with one message for all.
  for (char const *bad : {"Hann", "tukey", "", "hann ", "tukey0.50", "welch\n"}) {
    try {
      getNamedWindow(bad);
      ADD_FAILURE() << "no throw for [" << bad << "]";
    } catch (std::runtime_error const &e) {
      EXPECT_STREQ(e.what(), "No such window");
    }
  }
}

}  // namespace
