#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ops/complex_elem.h"
#include "ops/complex_quotient.h"
#include "ops/float_specials.h"

namespace {

// Equal bits, or both NaN.
bool samePart(float x, float y)
{
  return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y) || (std::isnan(x) && std::isnan(y));
}

// The platform's own complex<float> division, kept from being folded away.
Cf platformQuotient(Cf z, Cf w)
{
  volatile float zr = z.real();
  return Cf(zr, z.imag()) / w;
}

#define EXPECT_SAME_CF(got, want)                                                                  \
  do {                                                                                             \
    Cf g_ = (got), w_ = (want);                                                                    \
    EXPECT_TRUE(samePart(g_.real(), w_.real()) && samePart(g_.imag(), w_.imag()))                  \
      << "got (" << g_.real() << ", " << g_.imag() << ") want (" << w_.real() << ", " << w_.imag() \
      << ")";                                                                                      \
  } while (0)

TEST(LibraryQuotient, KnownValues)
{
  struct Case {
    Cf z, w, want;
  } const cases[] = {
    {{1, 2}, {3, 4}, {0.44f, 0.08f}},
    {{6, 8}, {0, 2}, {4, -3}},
    {{1, 0}, {0, 0}, {kInf, kNaN}},
    {{-1, 1}, {-0.0f, 0}, {kInf, -kInf}},
    {{0, 0}, {0, 0}, {kNaN, kNaN}},
    {{kInf, 0}, {1, 1}, {kInf, -kInf}},
    {{kInf, kInf}, {1, 1}, {kInf, kNaN}},
    {{kInf, kNaN}, {1, 0}, {kInf, kNaN}},
    {{1, 1}, {kInf, 0}, {0, 0}},
    {{1, 1}, {-kInf, 0}, {-0.0f, -0.0f}},
    {{kNaN, 1}, {1, 1}, {kNaN, kNaN}},
    {{3e38f, 3e38f}, {3e38f, 3e38f}, {1, 0}},
    {{3e38f, 3e38f}, {kInf, kInf}, {kNaN, 0}},
    {{1e-45f, 0}, {1e-45f, 0}, {1, 0}},
    {{1e-40f, 1e-40f}, {1e-40f, -1e-40f}, {0, 1}},
    {{1, 0}, {1e-30f, 0}, {1e30f, 0}},
    // The divisor's squared magnitude would underflow in float; in double it does not.
    {{1, 0}, {1e-20f, 1e-20f}, {float(0.5 / double(1e-20f)), -float(0.5 / double(1e-20f))}},
    {{1e30f, 0}, {1e-30f, 0}, {kInf, 0}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.z.real() << ", " << c.z.imag() << ") / (" << c.w.real() << ", "
                                    << c.w.imag() << ")");
    EXPECT_SAME_CF(libraryQuotient(c.z, c.w), c.want);
    EXPECT_SAME_CF(libraryQuotient(c.z, c.w), platformQuotient(c.z, c.w));
  }
}

TEST(LibraryQuotient, AgreesWithPlatformDivision)
{
  std::vector<float> const special = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, kInf, -kInf, kNaN, 3.4028235e38f,
                                      -3e38f, 1e20f, 1e-20f, 1.17549435e-38f, 1e-40f, -1e-45f};
  for (float a : special)
    for (float b : special)
      for (float c : special)
        for (float d : special) {
          Cf z(a, b), w(c, d);
          Cf got = libraryQuotient(z, w), want = platformQuotient(z, w);
          ASSERT_TRUE(samePart(got.real(), want.real()) && samePart(got.imag(), want.imag()))
            << "(" << a << ", " << b << ") / (" << c << ", " << d << ")";
        }
  // Random bit patterns reach every exponent, subnormals, infinities and NaNs.
  std::mt19937 g(7);
  auto anyFloat = [&] { return std::bit_cast<float>(uint32_t(g())); };
  std::uniform_real_distribution<float> plain(-10.0f, 10.0f);
  for (int i = 0; i < 400000; i++) {
    Cf z(anyFloat(), anyFloat()), w(anyFloat(), anyFloat());
    if (i % 2) z = Cf(plain(g), plain(g)), w = Cf(plain(g), plain(g));
    Cf got = libraryQuotient(z, w), want = platformQuotient(z, w);
    ASSERT_TRUE(samePart(got.real(), want.real()) && samePart(got.imag(), want.imag()))
      << "(" << z.real() << ", " << z.imag() << ") / (" << w.real() << ", " << w.imag() << ")";
  }
  // A real dividend over a complex divisor is the dividend (a, 0) divided.
  for (float a : special)
    for (float c : special)
      for (float d : special) {
        volatile float av = a;
        Cf got = libraryQuotient(Cf(a, 0.0f), Cf(c, d)), want = float(av) / Cf(c, d);
        ASSERT_TRUE(samePart(got.real(), want.real()) && samePart(got.imag(), want.imag()))
          << a << " / (" << c << ", " << d << ")";
      }
}

TEST(ScaledQuotient, KnownValues)
{
  struct Case {
    Cf z, w, want;
  } const cases[] = {
    {{1, 2}, {3, 4}, {0.44f, 0.08f}},
    {{6, 8}, {2, 0}, {3, 4}},
    {{6, 8}, {0, 2}, {4, -3}},
    {{6, 8}, {0, -2}, {-4, 3}},
    {{-5, 0}, {0.25f, 0}, {-20, 0}},
    // Scaling keeps huge and tiny divisors in range.
    {{1e30f, 1e30f}, {1e30f, 1e30f}, {1, 0}},
    {{0x1p-100f, 0}, {0x1p-130f, 0}, {0x1p30f, 0}},
    {{0x1p-148f, 0}, {0x1p-149f, 0}, {2, 0}},
    {{0x1p100f, 0x1p100f}, {0, 0x1p-100f}, {kInf, -kInf}},
    // Finite over infinite is zero, infinite over finite is infinite or NaN.
    {{kInf, 0}, {2, 0}, {kInf, kNaN}},
    // The numerator sum overflows for a huge dividend.
    {{3e38f, 3e38f}, {3e38f, 3e38f}, {kInf, 0}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.z.real() << ", " << c.z.imag() << ") / (" << c.w.real() << ", "
                                    << c.w.imag() << ")");
    EXPECT_SAME_CF(scaledQuotient(c.z, c.w), c.want);
  }
}

TEST(ScaledQuotient, BadDivisorGivesNaNInBothParts)
{
  std::vector<Cf> const divisors = {{0, 0},    {-0.0f, 0},  {0, -0.0f}, {kInf, 0}, {0, -kInf},
                                    {kInf, 1}, {1, kInf},   {kNaN, 0},  {0, kNaN}, {kNaN, 1e30f},
                                    {1, kNaN}, {kNaN, kInf}};
  std::vector<Cf> const dividends = {{0, 0}, {1, -2}, {kInf, 0}, {kNaN, kNaN}, {3e38f, -3e38f}};
  for (Cf w : divisors)
    for (Cf z : dividends) {
      Cf q = scaledQuotient(z, w);
      EXPECT_TRUE(std::isnan(q.real()) && std::isnan(q.imag()))
        << "(" << z.real() << ", " << z.imag() << ") / (" << w.real() << ", " << w.imag() << ") gave ("
        << q.real() << ", " << q.imag() << ")";
    }
}

TEST(ScaledQuotient, NumeratorsAreFused)
{
  // With these parts s × t is exactly half a unit above a float, so an unfused product rounds.
  float const s = 1.0f + 0x1p-12f, t = 0.5f + 0x1p-13f;
  // Real part: zr × sr + zi × si with sr = 1 and si = t.
  Cf q = scaledQuotient({-0.5f, s}, {1.0f, t});
  float d = 1.0f + t * t;
  EXPECT_EQ(q.real(), (0x1p-12f + 0x1p-25f) / d);
  // Imaginary part: zi × sr - zr × si with sr = t and si = 1.
  q = scaledQuotient({0.5f, s}, {t, 1.0f});
  d = t * t + 1.0f;
  EXPECT_EQ(q.imag(), (0x1p-12f + 0x1p-25f) / d);
}

TEST(ScaledQuotient, CloseToPlatformDivisionForOrdinaryOperands)
{
  // Both are accurate quotients; they may differ in the last places but not beyond.
  std::mt19937 g(11);
  std::uniform_real_distribution<float> mant(-1.0f, 1.0f);
  std::uniform_int_distribution<int> expo(-40, 40);
  int differ = 0;
  for (int i = 0; i < 200000; i++) {
    Cf z(std::ldexp(mant(g), expo(g)), std::ldexp(mant(g), expo(g)));
    int e = expo(g);
    Cf w(std::ldexp(mant(g), e), std::ldexp(mant(g), e + expo(g) / 10));
    Cf got = scaledQuotient(z, w), want = platformQuotient(z, w);
    double scale = std::abs(std::complex<double>(want));
    ASSERT_GT(scale, 0.0);
    ASSERT_LE(std::abs(std::complex<double>(got) - std::complex<double>(want)), 1e-6 * scale)
      << "(" << z.real() << ", " << z.imag() << ") / (" << w.real() << ", " << w.imag() << ")";
    differ += got != want;
  }
  // They are different methods, so some results differ in the last place.
  EXPECT_GT(differ, 0);
}

}  // namespace
