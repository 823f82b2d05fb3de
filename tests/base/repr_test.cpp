/*
 * Checks functions that turn numbers into text. The plain formats are compared with printf through
 * oracle, over values that include signed zeros, infinities, NaN and the extremes of range. The
 * scaled formats for sizes, times and tick counts run through tables with rows on both sides of
 * the points where the unit changes.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/repr.h"

namespace {

// The printf result of one value, however long.
template <typename T>
std::string oracle(char const *format, T x)
{
  // A null buffer of size 0 makes snprintf return the length needed, so the second call can write
  // the whole text; its + 1 covers the terminator.
  int n = std::snprintf(nullptr, 0, format, x);
  std::string s(static_cast<size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, format, x);
  return s;
}

double const posInf = std::numeric_limits<double>::infinity();
double const quietNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<double> const doubles = {
    0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 0.05, 0.15, 2.5, 12.5, 1234.5, 1234567.0, 1e20, -1e20, 1.0 / 3.0,
    -2.0 / 3.0, 9.995, 0.0009995, 1e-5, 1e-300, 5e-324, 1e300, -1e300, 1.7976931348623157e308, 123456789012345678.0,
    posInf, -posInf, quietNaN, -quietNaN, 3.141592653589793, 99999.5, 0.999999,
};

TEST(Repr, DoubleFormatsMatchPrintf)
{
  struct Fn {
    char const *format;
    std::string (*f)(double);
  } fns[] = {
      {"%g", repr_g},       {"%0.1g", repr_0_1g}, {"%0.2g", repr_0_2g}, {"%0.3g", repr_0_3g},
      {"%0.6f", repr_0_6f}, {"%0.3f", repr_0_3f}, {"%0.1f", repr_0_1f},
  };
  for (auto &fn : fns) {
    for (double x : doubles) EXPECT_EQ(fn.f(x), oracle(fn.format, x)) << fn.format << " of " << x;
  }
  for (double x : doubles) EXPECT_EQ(repr<double>(x), oracle("%.15g", x)) << x;
  for (double x : doubles) {
    float f = static_cast<float>(x);
    EXPECT_EQ(repr<float>(f), oracle("%.7g", static_cast<double>(f))) << x;
  }
}

TEST(Repr, KnownTexts)
{
  EXPECT_EQ(repr<double>(0.1), "0.1");
  EXPECT_EQ(repr<double>(1e20), "1e+20");
  EXPECT_EQ(repr<double>(-0.0), "-0");
  EXPECT_EQ(repr<float>(1.0f / 3.0f), "0.3333333");
  EXPECT_EQ(repr_g(12.5), "12.5");
  EXPECT_EQ(repr_g(1234567.0), "1.23457e+06");
  EXPECT_EQ(repr_0_3g(1234.5), "1.23e+03");
  EXPECT_EQ(repr_0_3g(quietNaN), "nan");
  EXPECT_EQ(repr_0_3g(-posInf), "-inf");
  // This one pads to 16 with spaces, while the 02x, 04x and 08x forms pad with zeros. The width is
  // a minimum, so 0x1ff below keeps its three digits.
  EXPECT_EQ(repr_016x(255), "              ff");
  EXPECT_EQ(repr_08x(255), "000000ff");
  EXPECT_EQ(repr_02x(5), "05");
  EXPECT_EQ(repr_02x(0x1ff), "1ff");
  EXPECT_EQ(repr_04x(0xabc), "0abc");
  EXPECT_EQ(repr_016x(0xfedcba9876543210ull), "fedcba9876543210");
  EXPECT_EQ(repr<char>("a b\n"), "a b\n");
  EXPECT_EQ(repr<char>(""), "");
  EXPECT_EQ(repr<bool>(true), "1");
  EXPECT_EQ(repr<bool>(false), "0");
}

TEST(Repr, IntegersAndHexMatchPrintf)
{
  for (int x : {0, 1, -1, 42, INT_MAX, INT_MIN}) EXPECT_EQ(repr<int>(x), oracle("%d", x));
  for (long x : {0L, -7L, LONG_MAX, LONG_MIN}) EXPECT_EQ(repr<long>(x), oracle("%ld", x));
  for (unsigned long x : {0UL, 7UL, ULONG_MAX}) EXPECT_EQ(repr<unsigned long>(x), oracle("%lu", x));
  for (unsigned x : {0u, 1u, 0xffu, 0x100u, 0xffffu, 0x12345u, UINT_MAX}) {
    EXPECT_EQ(repr_02x(x), oracle("%02x", x));
    EXPECT_EQ(repr_04x(x), oracle("%04x", x));
    EXPECT_EQ(repr_08x(x), oracle("%08x", x));
  }
  for (unsigned long long x : {0ull, 1ull, 0xffull, 0xffffffffffull, ULLONG_MAX}) {
    EXPECT_EQ(repr_016x(x), oracle("%16llx", x));
    EXPECT_EQ(repr_016x(x).size(), 16u);
  }
  int local = 0;
  EXPECT_EQ(repr_ptr(&local), oracle("%p", static_cast<void *>(&local)));
  EXPECT_EQ(repr_ptr(nullptr), oracle("%p", static_cast<void *>(nullptr)));
}

// Long fixed-point texts come out whole rather than cut at a buffer size.
TEST(Repr, LongFixedPointIsNotTruncated)
{
  std::string s = repr_0_6f(1e300);
  EXPECT_EQ(s, oracle("%0.6f", 1e300));
  EXPECT_EQ(s.size(), 301u + 7u);
  EXPECT_EQ(s.substr(s.size() - 7), ".000000");
  EXPECT_EQ(repr_0_1f(-1.7976931348623157e308).size(), 1u + 309u + 2u);
  std::string exactly63 = repr_0_6f(12345678901234567890123456789012345678901234567890123456.0);
  EXPECT_EQ(exactly63, oracle("%0.6f", 12345678901234567890123456789012345678901234567890123456.0));
  // 56 digits plus the point and six decimals make 63, the most a 64-byte buffer holds with its
  // terminator; 1e56 has one digit more.
  EXPECT_EQ(exactly63.size(), 63u);
  EXPECT_EQ(repr_0_6f(1e56).size(), 64u);
}

TEST(Repr, FileSize)
{
  // The division drops the remainder, so 5119 is still 4k. The unit moves to k at 4096 and to M at
  // 4096 * 1024 = 4194304; M is the last, so even ULONG_MAX prints in it.
  struct Case {
    unsigned long n;
    char const *text;
  } cases[] = {
      {0, "0"},           {4095, "4095"},     {4096, "4k"},           {5119, "4k"},
      {5120, "5k"},       {4194303, "4095k"}, {4194304, "4M"},        {10737418240UL, "10240M"},
      {ULONG_MAX, "17592186044415M"},
  };
  for (auto &c : cases) EXPECT_EQ(repr_filesize(c.n), c.text) << c.n;
}

TEST(Repr, Clock)
{
  // One tick counts as a microsecond. Milliseconds drop to one decimal from 1000000 ticks and
  // seconds start at 10000000, so 9999999 is 9999.999 ms and rounds to 10000.0ms. Near LONG_MAX
  // adjacent doubles lie about 0.002 s apart, which is why the text ends in .775 and not .776.
  struct Case {
    long ticks;
    char const *text;
  } cases[] = {
      {0, "0.000ns"},          {1, "1.000us"},          {999, "999.000us"},     {1000, "1.000ms"},
      {999999, "999.999ms"},   {1000000, "1000.0ms"},   {9999999, "10000.0ms"}, {10000000, "10.000s"},
      {-1500, "-1.500ms"},     {-1, "-1.000us"},        {123456789, "123.457s"},
      {LONG_MAX, "9223372036854.775s"},                 {LONG_MIN, "-9223372036854.775s"},
  };
  for (auto &c : cases) EXPECT_EQ(repr_clock(c.ticks), c.text) << c.ticks;
}

TEST(Repr, ClockPer)
{
  // The mean is scaled as a fraction: 1 / 2 is 0.5 microseconds, printed as 500.000ns. A zero
  // count is not rejected; 3000 / 0 gives an infinity, which prints in seconds.
  struct Case {
    long ticks, count;
    char const *text;
  } cases[] = {
      {3000, 3, "1.000ms * 3"},
      {0, 5, "0.000ns * 5"},
      {1, 2, "500.000ns * 2"},
      {20000000, 1, "20.000s * 1"},
      {5000000, 1, "5000.0ms * 1"},
      {-3000, 3, "-1.000ms * 3"},
      {3000, 0, "infs * 0"},
      {-3000, 0, "-infs * 0"},
      {LONG_MIN, 1, "-9223372036854.775s * 1"},
  };
  for (auto &c : cases) EXPECT_EQ(repr_clockper(c.ticks, c.count), c.text) << c.ticks << "/" << c.count;
  // 0/0 prints as the C library writes this platform's quiet not-a-number, then the last row's unit.
  volatile double zero = 0.0;
  EXPECT_EQ(repr_clockper(0, 0), oracle("%0.3f", zero / zero) + "s * 0");
}

TEST(Repr, TscPer)
{
  // The larger unit starts just above 10000 and 10000000, so those exact values still print in the
  // smaller one. Magnitude decides, not sign: -20000 goes to k.
  struct Case {
    long ticks, count;
    char const *text;
  } cases[] = {
      {10001, 1, "10.0k ticks"},
      {5, 2, "2.5 ticks"},
      {10000, 1, "10000.0 ticks"},
      {10000000, 1, "10000.0k ticks"},
      {10000001, 1, "10.0M ticks"},
      {0, 3, "0.0 ticks"},
      {-5, 2, "-2.5 ticks"},
      {-20000, 1, "-20.0k ticks"},
      {7, 0, "infM ticks"},
      {LONG_MIN, 1, "-9223372036854.8M ticks"},
  };
  for (auto &c : cases) EXPECT_EQ(repr_tscper(c.ticks, c.count), c.text) << c.ticks << "/" << c.count;
  volatile double zero = 0.0;
  EXPECT_EQ(repr_tscper(0, 0), oracle("%0.1f", zero / zero) + " ticks");
}

TEST(Repr, Time)
{
  // Units change at 5e-8, 5e-5, 0.05 and 50 seconds, by magnitude, and a value on the boundary
  // takes the larger unit: 4.9e-8 is 49000.0ps but 5e-8 is 50.0ns. Seconds print three decimals,
  // the others one. Infinities and NaN end up in seconds.
  struct Case {
    double s;
    char const *text;
  } cases[] = {
      {0.0, "0.0ps"},         {1e-12, "1.0ps"},       {4.9e-8, "49000.0ps"}, {5e-8, "50.0ns"},
      {4.9e-5, "49000.0ns"},  {5e-5, "50.0us"},       {0.001, "1000.0us"},   {0.05, "50.0ms"},
      {49.9, "49900.0ms"},    {50.0, "50.000s"},      {3600.5, "3600.500s"}, {-0.002, "-2000.0us"},
      {-50.0, "-50.000s"},    {posInf, "infs"},          {-posInf, "-infs"},       {quietNaN, "nans"},
  };
  for (auto &c : cases) EXPECT_EQ(repr_time(c.s), c.text) << c.s;
}

}  // namespace
