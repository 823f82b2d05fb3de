/*
 * Checks the Halton and R2 number sequences against references computed separately in Python,
 * mostly in exact fractions. Each Python program prints lines of a key and its numbers;
 * `runOracle` turns them into a map, and the tests rebuild the keys from index and dimension to
 * find the matching row. The index lists and dimension ranges on both sides must therefore agree:
 * a key that was not printed gives an empty vector, which the size assertions catch. Further tests
 * fix known values, intervals, empty rows and the errors for lengths or bases that can't be
 * served.
 */
#include <gtest/gtest.h>

#include "support/python.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "base/files.h"
#include "base/haltonseq.h"

namespace {

// Runs a Python program with /usr/bin/python3; each output line "key v1 v2 ..." becomes one entry.
std::map<std::string, std::vector<double>> runOracle(std::string const &program)
{
  std::map<std::string, std::vector<double>> ret;
  std::istringstream lines(runPython(program));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::string key, tok;
    in >> key;
    // Reading words and converting them with `strtod` also accepts "nan" and "inf", which stream
    // input of a double does not. Python's `repr` prints enough digits to give back the same
    // double.
    std::vector<double> vals;
    while (in >> tok) vals.push_back(strtod(tok.c_str(), nullptr));
    ret[key] = vals;
  }
  return ret;
}

// Exact radical inverses with rationals, and Box-Muller in numpy.
char const *haltonOracle = R"PY(
from fractions import Fraction
import numpy as np
bases = [p for p in range(3, 200) if all(p % q for q in range(2, p))]
def uni(i, b):
    r, scale = Fraction(0), Fraction(1, b)
    while i:
        r += (i % b) * scale
        i //= b
        scale /= b
    return r
def bip(i, b):
    r, scale = Fraction(0), Fraction(1, b)
    while i:
        d = i % b
        m = d // 2 if d % 2 == 0 else -(d + 1) // 2
        r += 2 * m * scale
        i //= b
        scale /= b
    return r
def show(key, vals):
    print(key, " ".join(repr(float(v)) for v in vals))
print("bases", " ".join(str(b) for b in bases))
for i in [0, 1, 2, 3, 5, 17, 100, 2024, 123456, 4294967294, 4294967295]:
    show("uni%d" % i, [uni(i, b) for b in bases])
    show("bip%d" % i, [bip(i, b) for b in bases])
    if i < 4294967295:
        u = np.array([float(uni(i + 1, b)) for b in bases[:44]])
        r = np.sqrt(-2.0 * np.log(u[0::2]))
        a = 2.0 * np.pi * u[1::2]
        g = np.empty(44)
        g[0::2] = r * np.cos(a)
        g[1::2] = r * np.sin(a)
        show("gauss%d" % i, g)
)PY";

TEST(Halton, BaseTableIsTheOddPrimesTo199)
{
  auto o = runOracle(haltonOracle);
  // There are 46 primes up to 199; without 2, 45 remain.
  ASSERT_EQ(o["bases"].size(), 45u);
  ASSERT_EQ(haltonAxes.size(), 45u);
  for (size_t k = 0; k < 45; k++) EXPECT_EQ(double(haltonAxes[k]), o["bases"][k]) << k;
}

TEST(Halton, RowsMatchExactRadicalInverses)
{
  auto o = runOracle(haltonOracle);
  // Must match the list in the Python program. It ends with the two largest 32-bit indexes, where
  // adding 1 is still possible and where it is not.
  for (uint32_t i : {0u, 1u, 2u, 3u, 5u, 17u, 100u, 2024u, 123456u, 4294967294u, 4294967295u}) {
    // The unipolar value mirrors the digits of i behind the point: 5 is 12 in base 3, which
    // becomes 2/3 + 1/9 = 7/9. The bipolar value first gives digits a sign: 0, 1, 2, 3, 4 count as
    // 0, -1, 1, -2, 2, each doubled before scaling.
    std::vector<double> const &wantU = o["uni" + std::to_string(i)];
    std::vector<double> const &wantB = o["bip" + std::to_string(i)];
    ASSERT_EQ(wantU.size(), 45u);
    std::vector<double> u = unipolarHaltonRow(i, 45);
    std::vector<double> b = bipolarHaltonRow(i, 45);
    ASSERT_EQ(u.size(), 45u);
    ASSERT_EQ(b.size(), 45u);
    for (size_t k = 0; k < 45; k++) {
      EXPECT_NEAR(u[k], wantU[k], 1e-15) << "i=" << i << " k=" << k;
      EXPECT_NEAR(b[k], wantB[k], 1e-15) << "i=" << i << " k=" << k;
    }
    // Index 0 has no nonzero digits, so the result must be exactly 0 and not merely close.
    if (i == 0) {
      for (size_t k = 0; k < 45; k++) {
        EXPECT_EQ(u[k], 0.0);
        EXPECT_EQ(b[k], 0.0);
      }
    }
    // Gaussian rows use index i + 1, since index 0 would give a uniform value of 0 and its
    // logarithm is infinite. For the largest index that sum leaves 32 bits, so the oracle prints
    // no row.
    if (i < 4294967295u) {
      std::vector<double> const &wantG = o["gauss" + std::to_string(i)];
      // Each pair of outputs uses two bases, so 44 is the longest even length the 45 bases allow.
      std::vector<double> g = gaussianHaltonRow(i, 44);
      ASSERT_EQ(g.size(), 44u);
      for (size_t k = 0; k < 44; k++) {
        EXPECT_TRUE(std::isfinite(g[k])) << "i=" << i << " k=" << k;
        // The bound is relative for large values and absolute near 0, where a sine or cosine
        // almost cancels.
        EXPECT_NEAR(g[k], wantG[k], 1e-12 * (1 + std::abs(wantG[k]))) << "i=" << i << " k=" << k;
      }
    }
  }
}

TEST(Halton, SmallIndexesInBases3And5)
{
  double const third = 1.0 / 3, ninth = 1.0 / 9;
  // Index 4 is 11 in base 3, giving 1/3 + 1/9 = 4/9.
  std::vector<double> uni3 = {0, third, 2 * third, ninth, 4 * ninth, 7 * ninth};
  // Index 5 has the digits 2 (lowest) and 1, which count as 1 and -1: 2/3 - 2/9 = 4/9. Index 9 is
  // 100, so only the third place counts: -2/27.
  std::vector<double> bip3 = {0, -2 * third, 2 * third, -2 * ninth, -8 * ninth, 4 * ninth, 2 * ninth, -4 * ninth,
                              8 * ninth, -2.0 / 27};
  std::vector<double> bip5 = {0, -0.4, 0.4, -0.8, 0.8, -0.08};
  // The tolerance is about the spacing of doubles just above 1, 2.2e-16.
  for (uint32_t i = 0; i < uni3.size(); i++) EXPECT_NEAR(unipolarHaltonAxis(i, 3), uni3[i], 2.3e-16) << i;
  for (uint32_t i = 0; i < bip3.size(); i++) EXPECT_NEAR(bipolarHaltonAxis(i, 3), bip3[i], 2.3e-16) << i;
  for (uint32_t i = 0; i < bip5.size(); i++) EXPECT_NEAR(bipolarHaltonAxis(i, 5), bip5[i], 2.3e-16) << i;
  // Column k of a row uses the k-th base of the table, so index 1 gives -2/3 in base 3 and -2/5 in
  // base 5.
  EXPECT_EQ(bipolarHaltonRow(1, 2), (std::vector<double>{-2.0 / 3, -0.4}));
  EXPECT_EQ(unipolarHaltonRow(7, 3),
            (std::vector<double>{unipolarHaltonAxis(7, 3), unipolarHaltonAxis(7, 5), unipolarHaltonAxis(7, 7)}));
}

TEST(Halton, ValuesStayInTheirIntervals)
{
  for (uint32_t i = 0; i < 3000; i += 7) {
    // The factor 977 spreads the indexes up to nearly three million, so that values with many
    // digits are covered too.
    for (double u : unipolarHaltonRow(i * 977u, 45)) {
      ASSERT_GE(u, 0.0);
      ASSERT_LT(u, 1.0);
    }
    for (double b : bipolarHaltonRow(i * 977u, 45)) {
      ASSERT_GT(b, -1.0);
      ASSERT_LT(b, 1.0);
    }
  }
  // The largest index has 21 digits in base 3, the longest sum among the table's bases, and
  // rounding must not lift it to 1. The line below takes the largest base.
  EXPECT_LT(unipolarHaltonAxis(4294967295u, 3), 1.0);
  EXPECT_GT(bipolarHaltonAxis(4294967295u, 199), -1.0);
}

TEST(Halton, OddGaussianLengthReadsTheNextBase)
{
  for (uint32_t i : {0u, 9u, 500u}) {
    std::vector<double> one = gaussianHaltonRow(i, 1);
    std::vector<double> two = gaussianHaltonRow(i, 2);
    ASSERT_EQ(one.size(), 1u);
    // The first output needs both uniforms of its pair, one for the radius and one for the angle.
    // A row of length 1 therefore reads the second base too and must agree with the longer row.
    EXPECT_EQ(one[0], two[0]);
    std::vector<double> three = gaussianHaltonRow(i, 3);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[2], gaussianHaltonRow(i, 4)[2]);
  }
  EXPECT_TRUE(gaussianHaltonRow(5, 0).empty());
}

TEST(Halton, LengthsBeyondTheBaseTableThrow)
{
  EXPECT_EQ(unipolarHaltonRow(3, 45).size(), 45u);
  EXPECT_EQ(bipolarHaltonRow(3, 45).size(), 45u);
  EXPECT_EQ(gaussianHaltonRow(3, 44).size(), 44u);
  EXPECT_THROW(unipolarHaltonRow(3, 46), std::out_of_range);
  EXPECT_THROW(bipolarHaltonRow(3, 46), std::out_of_range);
  // Length 45 is odd and needs a 46th base for its last pair, so it fails although the table has
  // 45 entries.
  EXPECT_THROW(gaussianHaltonRow(3, 45), std::out_of_range);
  EXPECT_THROW(gaussianHaltonRow(3, 46), std::out_of_range);
  EXPECT_THROW(unipolarHaltonRow(3, SIZE_MAX), std::out_of_range);
  // SIZE_MAX is odd, and rounding it up to an even length would wrap to 0. It must throw and not
  // return an empty row.
  EXPECT_THROW(gaussianHaltonRow(3, SIZE_MAX), std::out_of_range);
  EXPECT_TRUE(unipolarHaltonRow(3, 0).empty());
  EXPECT_TRUE(bipolarHaltonRow(3, 0).empty());
  // Bases 0 and 1 have no digits: refused instead of dividing by zero or recursing forever.
  EXPECT_THROW(unipolarHaltonAxis(5, 1), std::invalid_argument);
  EXPECT_THROW(bipolarHaltonAxis(5, 0), std::invalid_argument);
  // 5 is 101 in base 2, so the mirrored value is 1/2 + 1/8. Base 2 isn't in the table, but a
  // single axis accepts it.
  EXPECT_EQ(unipolarHaltonAxis(5, 2), 0.625);
}

// R2 by an independent route: the root of x^(d+1) - x - 1 from numpy, and rows in exact rationals.
// "fused" rows repeat the recurrence with one rounding per fused step, using the same C library pow.
char const *r2Oracle = R"PY(
import math
from fractions import Fraction
import numpy as np
def fma(a, b, c):
    return float(Fraction(a) * Fraction(b) + Fraction(c))
def root(d):
    r = np.roots([1.0] + [0.0] * (d - 1) + [-1.0, -1.0])
    x = Fraction(max(z.real for z in r if abs(z.imag) < 1e-12 and z.real > 0))
    # Polish numpy's root in exact arithmetic, kept on a grid of 2^-200.
    for _ in range(4):
        x -= (x ** (d + 1) - x - 1) / ((d + 1) * x ** d - 1)
        x = Fraction(round(x * 2**200), 2**200)
    return x
def newton(d):
    x = 1.0
    for _ in range(20):
        x = x - ((math.pow(x, d + 1) - x) - 1.0) / fma(float(d + 1), math.pow(x, d), -1.0)
    return x
def show(key, vals):
    print(key, " ".join(repr(float(v)) for v in vals))
for d in range(1, 13):
    g = root(d)
    show("gamma%d" % d, [g])
    alpha = [g ** -(k + 1) % 1 for k in range(d)]
    show("alpha%d" % d, alpha)
    gn = newton(d)
    fac = [math.fmod(math.pow(1.0 / gn, k + 1), 1.0) for k in range(d)]
    for i in list(range(0, 60)) + [1000, 65535, 123456, 4294967295]:
        n = (i + 1) % 2**32
        show("r2_%d_%d" % (i, d), [(n * a + Fraction(1, 2)) % 1 for a in alpha])
        fused = []
        for a in fac:
            v = fma(float(n), a, 0.5)
            fused.append(v - math.floor(v))
        show("fused_%d_%d" % (i, d), fused)
        if d % 2 == 0:
            u = np.array(fused)
            r = np.sqrt(-2.0 * np.log(u[0::2]))
            t = 2.0 * np.pi * u[1::2]
            gs = np.empty(d)
            gs[0::2] = r * np.cos(t)
            gs[1::2] = r * np.sin(t)
            show("g_%d_%d" % (i, d), gs)
)PY";

std::vector<uint32_t> r2Indexes()
{
  std::vector<uint32_t> ret;
  // Together with the list below this must match the indexes in the R2 Python program.
  for (uint32_t i = 0; i < 60; i++) ret.push_back(i);
  for (uint32_t i : {1000u, 65535u, 123456u, 4294967295u}) ret.push_back(i);
  return ret;
}

// Distance on the unit circle, so that 0.9999999 and 0.0000001 are close.
double circularDistance(double a, double b)
{
  double d = std::abs(a - b);
  // For 0.9999999 and 0.0000001 the plain difference is 0.9999998, and the way round through 1 is
  // 0.0000002. This holds for inputs from 0 up to 1.
  return std::min(d, 1.0 - d);
}

TEST(R2, KnownValuesBitExact)
{
  // For dimension 1 the constant solves x^2 = x + 1, the golden ratio.
  EXPECT_EQ(r2Gamma(1), 1.618033988749895);
  EXPECT_EQ(r2Gamma(2), 1.324717957244746);
  EXPECT_EQ(r2Gamma(3), 1.2207440846057596);
  EXPECT_EQ(r2Gamma(4), 1.1673039782614187);
  EXPECT_EQ(r2Factors(1), (std::vector<double>{0.6180339887498948}));
  // A row takes the fraction of 0.5 + (i + 1) * factor: here 0.5 + 0.618... = 1.118..., leaving
  // 0.118....
  EXPECT_EQ(unipolarR2Row(0, 1), (std::vector<double>{0.1180339887498949}));
  EXPECT_EQ(unipolarR2Row(0, 2), (std::vector<double>{0.2548776662466927, 0.06984029099805333}));
  EXPECT_EQ(unipolarR2Row(1, 2), (std::vector<double>{0.009755332493385449, 0.6396805819961064}));
}

TEST(R2, DimensionZero)
{
  // With d = 0 the equation x = x + 1 has no root, hence NaN; the rows are just empty.
  EXPECT_TRUE(std::isnan(r2Gamma(0)));
  EXPECT_TRUE(r2Factors(0).empty());
  EXPECT_TRUE(unipolarR2Row(4, 0).empty());
  EXPECT_TRUE(bipolarR2Row(4, 0).empty());
  EXPECT_TRUE(gaussianR2Row(4, 0).empty());
}

TEST(R2, RowsMatchOracle)
{
  auto o = runOracle(r2Oracle);
  for (uint32_t d = 1; d <= 12; d++) {
    ASSERT_EQ(o["gamma" + std::to_string(d)].size(), 1u);
    double g = o["gamma" + std::to_string(d)][0];
    // Allows an error of about one unit in the last place, scaled by the value itself.
    EXPECT_NEAR(r2Gamma(d), g, 2.3e-16 * g) << d;
    std::vector<double> factors = r2Factors(d);
    std::vector<double> const &alpha = o["alpha" + std::to_string(d)];
    ASSERT_EQ(factors.size(), d);
    ASSERT_EQ(alpha.size(), d);
    // Factor k is a power k + 1 of the inverse root, so the root's rounding error grows with k.
    for (uint32_t k = 0; k < d; k++) EXPECT_NEAR(factors[k], alpha[k], 2e-16 * (k + 2)) << d << " k=" << k;

    for (uint32_t i : r2Indexes()) {
      std::string key = std::to_string(i) + "_" + std::to_string(d);
      std::vector<double> const &exact = o["r2_" + key];
      std::vector<double> const &fused = o["fused_" + key];
      std::vector<double> u = unipolarR2Row(i, d);
      std::vector<double> b = bipolarR2Row(i, d);
      ASSERT_EQ(exact.size(), d) << key;
      ASSERT_EQ(u.size(), d);
      ASSERT_EQ(b.size(), d);
      for (uint32_t k = 0; k < d; k++) {
        // Bit for bit with one rounding per fused step; close to the exact value.
        EXPECT_EQ(u[k], fused[k]) << key << " k=" << k;
        // The error of a factor is multiplied by i + 1, so the bound grows with it. For the
        // largest index i + 1 wraps to 0 in 32 bits, and the row is 0.5 throughout. The circular
        // distance is needed because a tiny error can carry a value across 1.
        EXPECT_LT(circularDistance(u[k], exact[k]), 2.5e-16 * (k + 2) * (double(uint32_t(i + 1u)) + 1) + 2.3e-16) << key;
        EXPECT_GE(u[k], 0.0);
        EXPECT_LT(u[k], 1.0);
        EXPECT_NEAR(b[k], 2 * u[k] - 1, 2.3e-16) << key << " k=" << k;
        // Exact equality: the bipolar value is 2u - 1 with a single rounding.
        EXPECT_EQ(b[k], std::fma(2.0, u[k], -1.0));
      }
      // The oracle prints Gaussian rows for even dimensions only, as outputs come in pairs; odd
      // lengths are compared with the even row just above them.
      if (d % 2 == 0) {
        std::vector<double> const &wantG = o["g_" + key];
        std::vector<double> gs = gaussianR2Row(i, d);
        std::vector<double> gsOdd = gaussianR2Row(i, d - 1);
        ASSERT_EQ(gs.size(), d);
        ASSERT_EQ(gsOdd.size(), d - 1);
        for (uint32_t k = 0; k < d; k++) {
          EXPECT_NEAR(gs[k], wantG[k], 1e-12 * (1 + std::abs(wantG[k]))) << key << " k=" << k;
          // An odd length takes the constants of the next even dimension.
          if (k + 1 < d) {
            EXPECT_EQ(gsOdd[k], gs[k]) << key << " k=" << k;
          }
        }
      }
    }
  }
}

TEST(R2, ConstantsDependOnTheRowLength)
{
  std::vector<double> two = unipolarR2Row(3, 2);
  std::vector<double> three = unipolarR2Row(3, 3);
  // The root depends on the dimension, so a shorter R2 row is not the beginning of a longer one.
  // Callers can't cut a row to get a smaller dimension.
  EXPECT_NE(two[0], three[0]);
  EXPECT_NE(two[1], three[1]);
}

} // namespace
