/*
 * Tests the polynomial fits of degree 1 to 5 and applyNamedChange, which updates a value by a rule
 * given as text. Coefficients are ordered constant first, and fitAny picks the fit function so
 * that tests can loop over degrees. Expected fits come from known polynomials, hand calculation or
 * numpy, which receives the samples as list literals from pyList. The change tests check both the
 * returned flag and the value left behind.
 */
#include <gtest/gtest.h>

#include "support/python.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/polyfit.h"

namespace {

using Vec = std::vector<double>;

// A Python list literal of the values, exact to the last bit.
std::string pyList(Vec const &v)
{
  std::string s = "[";
  char buf[40];
  for (double x : v) {
    // Seventeen significant digits restore a double exactly and take at most 24 characters, so the
    // buffer has room. Python accepts the comma left after the last element.
    std::snprintf(buf, sizeof(buf), "%.17g,", x);
    s += buf;
  }
  return s + "]";
}

// Samples of the polynomial with coefficients c (constant first) at xs.
Vec sample(Vec const &c, Vec const &xs)
{
  Vec ys;
  for (double x : xs) {
    double v = 0, p = 1;
    for (double ck : c) {
      v += ck * p;
      p *= x;
    }
    ys.push_back(v);
  }
  return ys;
}

Vec fitAny(int degree, Vec const &xs, Vec const &ys)
{
  switch (degree) {
    case 1: return mkPolyfit1(xs, ys).coeffs();
    case 2: return mkPolyfit2(xs, ys).coeffs();
    case 3: return mkPolyfit3(xs, ys).coeffs();
    case 4: return mkPolyfit4(xs, ys).coeffs();
    case 5: return mkPolyfit5(xs, ys).coeffs();
  }
  return {};
}

// The message of the runtime_error that f throws, or "" when it does not throw.
template <typename F>
std::string thrown(F f)
{
  try {
    f();
  } catch (std::runtime_error const &e) {
    return e.what();
  }
  return "";
}

TEST(Polyfit, RecoversKnownPolynomials)
{
  Vec const truth = {1.5, -2.0, 0.75, 3.0, -0.5, 0.125};
  Vec xs;
  for (int i = 0; i < 12; i++) xs.push_back(-2.0 + 0.37 * i);
  for (int degree = 1; degree <= 5; degree++) {
    Vec c(truth.begin(), truth.begin() + degree + 1);
    Vec got = fitAny(degree, xs, sample(c, xs));
    ASSERT_EQ(got.size(), c.size());
    for (size_t k = 0; k < c.size(); k++) EXPECT_NEAR(got[k], c[k], 1e-10) << "degree " << degree << " k " << k;
  }
  Polyfit1 line = mkPolyfit1({0, 1}, {1, 3});
  EXPECT_NEAR(line.c[0], 1.0, 1e-14);
  EXPECT_NEAR(line.c[1], 2.0, 1e-14);
  Polyfit2 para = mkPolyfit2({-1, 0, 1, 2}, {2, 1, 2, 5});
  EXPECT_NEAR(para.c[0], 1.0, 1e-13);
  EXPECT_NEAR(para.c[1], 0.0, 1e-13);
  EXPECT_NEAR(para.c[2], 1.0, 1e-13);
  EXPECT_NEAR(para(3.0), 10.0, 1e-12);
}

// Noisy overdetermined samples: the least-squares answer, as numpy finds it.
TEST(Polyfit, MatchesNumpyPolyfit)
{
  Vec xs, ys;
  for (int i = 0; i < 25; i++) {
    double x = -1.0 + 0.1 * i;
    xs.push_back(x);
    ys.push_back(std::sin(3.0 * x) + 0.1 * std::cos(17.0 * i));
  }
  for (int degree = 1; degree <= 5; degree++) {
    // np.polyfit returns the highest power first; [::-1] turns that into the constant-first order
    // of coeffs().
    Vec ref = numpyValues("for v in np.polyfit(np.array(" + pyList(xs) + "),np.array(" + pyList(ys) + ")," +
                          std::to_string(degree) + ")[::-1]: print(repr(float(v)))");
    ASSERT_EQ(ref.size(), static_cast<size_t>(degree + 1));
    Vec got = fitAny(degree, xs, ys);
    for (int k = 0; k <= degree; k++) EXPECT_NEAR(got[k], ref[k], 1e-10) << "degree " << degree << " k " << k;
  }
}

// Repeated x values leave the design matrix rank-deficient: the minimum-norm solution comes back.
TEST(Polyfit, RankDeficientGivesMinimumNorm)
{
  // With x = 2 throughout, every pair with c0 + 2 c1 = 5 fits. The shortest such vector is 5 / (1
  // + 4) times (1, 2), which is (1, 2).
  Polyfit1 flat = mkPolyfit1({2, 2, 2}, {5, 5, 5});
  EXPECT_NEAR(flat.c[0], 1.0, 1e-12);
  EXPECT_NEAR(flat.c[1], 2.0, 1e-12);

  Vec xs = {1, 1, 3, 3, 3}, ys = {2, 4, 7, 8, 9};
  // Two distinct x values cannot settle four coefficients. numpy's lstsq also returns the
  // minimum-norm solution, so the coefficients themselves can be compared.
  Vec ref = numpyValues("x=np.array(" + pyList(xs) + ")\nA=np.vander(x,4,increasing=True)\n" +
                        "for v in np.linalg.lstsq(A,np.array(" + pyList(ys) + "),rcond=None)[0]: print(repr(float(v)))");
  ASSERT_EQ(ref.size(), 4u);
  Polyfit3 p = mkPolyfit3(xs, ys);
  for (int k = 0; k < 4; k++) EXPECT_NEAR(p.c[k], ref[k], 1e-10) << k;
  // The curve passes through the mean of the samples at each x: (2 + 4) / 2 = 3 and (7 + 8 + 9) /
  // 3 = 8.
  EXPECT_NEAR(p(1.0), 3.0, 1e-10);
  EXPECT_NEAR(p(3.0), 8.0, 1e-10);
}

TEST(Polyfit, Errors)
{
  // An empty msg means the fit must succeed. The smallest accepted counts are 2, 4, 4, 6 and 6 for
  // degrees 1 to 5, so even degrees need one point more than they have coefficients. Two x against
  // three y values are also too few for degree 3, yet the mismatch is what gets reported.
  struct Case {
    int degree;
    size_t nx, ny;
    char const *msg;
  } cases[] = {
      {1, 1, 1, "not enough data"}, {1, 2, 2, ""},
      {2, 3, 3, "not enough data"}, {2, 4, 4, ""},
      {3, 3, 3, "not enough data"}, {3, 4, 4, ""},
      {4, 5, 5, "not enough data"}, {4, 6, 6, ""},
      {5, 5, 5, "not enough data"}, {5, 6, 6, ""},
      {3, 2, 3, "incompatible arrays"}, {1, 0, 0, "not enough data"},
      {1, 5, 4, "incompatible arrays"},
  };
  for (auto &c : cases) {
    Vec xs, ys;
    for (size_t i = 0; i < c.nx; i++) xs.push_back(0.5 * i);
    for (size_t i = 0; i < c.ny; i++) ys.push_back(1.0 + i);
    EXPECT_EQ(thrown([&] { fitAny(c.degree, xs, ys); }), c.msg) << "degree " << c.degree << " n " << c.nx;
  }
  double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(thrown([&] { mkPolyfit1({0, 1, nan}, {1, 2, 3}); }), "non-finite data");
  EXPECT_EQ(thrown([&] { mkPolyfit1({0, 1, 2}, {1, inf, 3}); }), "non-finite data");
  // The inputs here are finite, but 1e70 to the fifth power is 1e350, beyond the range of double,
  // and is reported the same way.
  EXPECT_EQ(thrown([&] { mkPolyfit5({0, 1, 2, 3, 4, 1e70}, {1, 2, 3, 4, 5, 6}); }), "non-finite data");
}

TEST(Polyfit, DerivAndPrinting)
{
  Polyfit3 p{{1, 2, 3, 4}};
  Polyfit2 d = p.deriv();
  EXPECT_EQ(d.coeffs(), (Vec{2, 6, 12}));
  Polyfit5 q{{1, 1, 1, 1, 1, 1}};
  EXPECT_EQ(q.deriv().coeffs(), (Vec{1, 2, 3, 4, 5}));
  // Four derivatives leave 4! = 24 as the constant and 5! = 120 for the x term.
  EXPECT_EQ(q.deriv().deriv().deriv().deriv().coeffs(), (Vec{24, 120}));

  std::ostringstream os;
  os << mkPolyfit1({0, 1}, {1, 3});
  EXPECT_EQ(os.str(), "Polyfit1(1, 2)");
  std::ostringstream os5;
  os5.precision(3);
  os5 << Polyfit5{{0.5, -1, 1.0 / 3, 1e10, 0, 2}} << ";" << Polyfit2{{1, 2, 3}} << Polyfit4{} << Polyfit3{};
  EXPECT_EQ(os5.str(), "Polyfit5(0.5, -1, 0.333, 1e+10, 0, 2);Polyfit2(1, 2, 3)Polyfit4(0, 0, 0, 0, 0)Polyfit3(0, 0, 0, 0)");
}

TEST(NamedChange, Double)
{
  // "=" blends to a x + (1 - a) v, "+" adds a x, and "*exp" multiplies by exp(a x). With a = 0.25,
  // x = 10 and v = 2 the first gives 2.5 + 1.5 = 4 and the second 4.5. Names must match exactly,
  // and a refused or null name leaves the value at start.
  struct Case {
    char const *name;
    double a, x, start, want;
    bool ok;
  } cases[] = {
      {"=", 0.25, 10, 2, 4, true},      {"+", 0.25, 10, 2, 4.5, true},  {"*exp", 1, 0, 2, 2, true},
      {"*exp", 0.5, 2, 2, 2 * std::exp(1.0), true},                      {"=", 1, -7, 2, -7, true},
      {"=", 0, -7, 2, 2, true},         {"exp", 1, 1, 2, 2, false},     {"= ", 1, 1, 2, 2, false},
      {"=x", 1, 1, 2, 2, false},        {"", 1, 1, 2, 2, false},        {"+=", 1, 1, 2, 2, false},
      {nullptr, 1, 1, 2, 2, false},
  };
  for (auto &c : cases) {
    double v = c.start;
    EXPECT_EQ(applyNamedChange(v, c.name, c.a, c.x), c.ok) << (c.name ? c.name : "null");
    EXPECT_EQ(v, c.want) << (c.name ? c.name : "null");
    float f = static_cast<float>(c.start);
    EXPECT_EQ(applyNamedChange(f, c.name, c.a, c.x), c.ok);
    EXPECT_EQ(f, static_cast<float>(c.want));
  }
  // "=" is fused: a x + (1 - a) v with one rounding of the sum.
  double v = 0.1;
  applyNamedChange(v, "=", 0.3, 0.7);
  EXPECT_EQ(v, std::fma(0.3, 0.7, 0.7 * 0.1));
}

TEST(NamedChange, Integers)
{
  int i = 0;
  // The real result is rounded with halves away from zero: 0.5 * 3 + 0.5 * 0 = 1.5 gives 2, and
  // -2.5 below gives -3.
  EXPECT_TRUE(applyNamedChange(i, "=", 0.5, 3));
  EXPECT_EQ(i, 2);
  i = 0;
  EXPECT_TRUE(applyNamedChange(i, "+", 1, -2.5));
  EXPECT_EQ(i, -3);
  i = 10;
  EXPECT_TRUE(applyNamedChange(i, "*exp", 1, std::log(0.5)));
  EXPECT_EQ(i, 5);
  i = 7;
  EXPECT_FALSE(applyNamedChange(i, "-", 1, 1));
  EXPECT_EQ(i, 7);
  i = 7;
  // Results outside the type's range stop at its nearest limit instead of wrapping.
  EXPECT_TRUE(applyNamedChange(i, "+", 1, 1e20));
  EXPECT_EQ(i, INT_MAX);
  EXPECT_TRUE(applyNamedChange(i, "=", 1, -1e20));
  EXPECT_EQ(i, INT_MIN);
  // NaN has no nearest limit and becomes 0.
  EXPECT_TRUE(applyNamedChange(i, "=", 1, std::nan("")));
  EXPECT_EQ(i, 0);

  unsigned u = 5;
  EXPECT_TRUE(applyNamedChange(u, "+", 1, -10));
  EXPECT_EQ(u, 0u);
  EXPECT_TRUE(applyNamedChange(u, "=", 1, 5e9));
  EXPECT_EQ(u, UINT_MAX);
  EXPECT_TRUE(applyNamedChange(u, "=", 1, 2.5));
  EXPECT_EQ(u, 3u);

  long long ll = 0;
  EXPECT_TRUE(applyNamedChange(ll, "=", 1, 1e19));
  EXPECT_EQ(ll, LLONG_MAX);
  EXPECT_TRUE(applyNamedChange(ll, "=", 1, -1e19));
  EXPECT_EQ(ll, LLONG_MIN);
  // As a double this literal rounds up to 2^63, one above LLONG_MAX, so it has to be held at the
  // limit.
  EXPECT_TRUE(applyNamedChange(ll, "=", 1, 9223372036854775807.0));
  EXPECT_EQ(ll, LLONG_MAX);
  EXPECT_TRUE(applyNamedChange(ll, "=", 1, -4.5));
  EXPECT_EQ(ll, -5);
  EXPECT_TRUE(applyNamedChange(ll, "*exp", 1, 1000));
  EXPECT_EQ(ll, LLONG_MIN);

  unsigned long long ull = 3;
  EXPECT_TRUE(applyNamedChange(ull, "+", 1, -0.4));
  EXPECT_EQ(ull, 3u);
  EXPECT_TRUE(applyNamedChange(ull, "+", 1, -3.6));
  EXPECT_EQ(ull, 0u);
  EXPECT_TRUE(applyNamedChange(ull, "=", 1, 1e30));
  EXPECT_EQ(ull, ULLONG_MAX);
  EXPECT_TRUE(applyNamedChange(ull, "=", 1, std::numeric_limits<double>::infinity()));
  EXPECT_EQ(ull, ULLONG_MAX);
  EXPECT_FALSE(applyNamedChange(ull, "*Exp", 1, 1));
  EXPECT_EQ(ull, ULLONG_MAX);
}

TEST(NamedChange, BoolComplexString)
{
  bool b = true;
  EXPECT_FALSE(applyNamedChange(b, "+", 1, 0));
  EXPECT_TRUE(b);
  EXPECT_FALSE(applyNamedChange(b, "*exp", 1, 0));
  EXPECT_TRUE(b);
  // For bool, "=" ignores a and stores whether x is nonzero: a blend with a = 0 would have kept
  // true. NaN counts as nonzero, -0.0 does not.
  EXPECT_TRUE(applyNamedChange(b, "=", 0, 0.0));
  EXPECT_FALSE(b);
  EXPECT_TRUE(applyNamedChange(b, "=", 0, std::nan("")));
  EXPECT_TRUE(b);
  EXPECT_TRUE(applyNamedChange(b, "=", 1, -0.0));
  EXPECT_FALSE(b);

  std::complex<double> z(2, 4);
  // Both parts are blended, with x as a real number: 0.25 * 10 + 0.75 * (2 + 4i) = 4 + 3i.
  EXPECT_TRUE(applyNamedChange(z, "=", 0.25, 10));
  EXPECT_EQ(z, std::complex<double>(4, 3));
  EXPECT_FALSE(applyNamedChange(z, "+", 1, 1));
  EXPECT_FALSE(applyNamedChange(z, "*exp", 1, 1));
  EXPECT_EQ(z, std::complex<double>(4, 3));

  std::string s = "abc";
  for (char const *name : {"=", "+", "*exp", "x"}) {
    EXPECT_FALSE(applyNamedChange(s, name, 1, 1));
    EXPECT_EQ(s, "abc");
  }
}

}  // namespace
