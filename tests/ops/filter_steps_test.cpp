// The per-element filter steps against a double-precision reference of the same difference equations
// (a numpy re-implementation of scipy.signal.lfilter), and the worked numbers of the second-order filter.
#include <gtest/gtest.h>

#include "ops/float_specials.h"
#include "support/python.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ops/filters.h"

namespace {

// Runs lpfilter1 over x as a kernel does: the first step passes x through.
std::vector<float> runLp1(float period, float dt, std::vector<float> const &x)
{
  std::vector<float> y;
  float y1 = 0;
  for (size_t n = 0; n < x.size(); n++) {
    y1 = n == 0 ? x[0] : lpfilter1Step(lpfilter1Coef(period, dt), x[n], y1);
    y.push_back(y1);
  }
  return y;
}

// Runs lpfilter2 over x as a kernel does: the first step passes x through and fills the history with it.
std::vector<float> runLp2(float period, float q, float dt, std::vector<float> const &x)
{
  std::vector<float> y;
  float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t n = 0; n < x.size(); n++) {
    float out;
    if (n == 0) {
      out = x1 = x2 = y2 = x[0];
    } else {
      out = lpfilter2Step(lpfilter2Coefs(period, q, dt), x[n], x1, x2, y1, y2);
      y2 = y1;
      x2 = x1;
      x1 = x[n];
    }
    y1 = out;
    y.push_back(out);
  }
  return y;
}

std::string oracleNumber(float v)
{
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", double(v));
  return buf;
}

std::vector<double> readRow(std::istream &in)
{
  std::string line;
  std::getline(in, line);
  std::istringstream vals(line);
  std::vector<double> ret;
  double v;
  while (vals >> v) ret.push_back(v);
  return ret;
}

TEST(FilterSteps, LowPassFiltersMatchTheDifferenceEquationReference)
{
  // The reference checks the coefficients against the formula in double precision, and runs the
  // difference equation on the coefficients used here, so that the single-precision coefficients'
  // own rounding (large near the unit circle) does not hide a fault in the state handling.
  std::vector<std::vector<float>> signals;
  std::vector<float> step, sine, impulse, noise;
  uint32_t lcg = 12345;
  for (int n = 0; n < 300; n++) {
    step.push_back(n < 3 ? 0.0f : 1.0f);
    sine.push_back(std::sin(0.07f * float(n)) * 3.0f + 0.5f);
    impulse.push_back(n == 10 ? 100.0f : -2.0f);
    lcg = lcg * 1664525u + 1013904223u;
    noise.push_back(float(lcg >> 8) / float(1 << 24) - 0.5f);
  }
  signals = {step, sine, impulse, noise};
  struct Lp1 {
    float period, dt;
  } const lp1[] = {{0.09f, 0.01f}, {1.0f, 0.01f}, {0.0f, 0.01f}, {0.5f, 0.0f}, {2.0f, 0.1f}};
  struct Lp2 {
    float period, q, dt;
  } const lp2[] = {{0.02f, 0.5f, 0.01f}, {0.3f, 0.707f, 0.01f}, {1.0f, 5.0f, 0.01f}, {0.05f, 0.0f, 0.01f},
                   {0.005f, 0.5f, 0.01f}, {0.2f, 2.0f, 0.02f}};
  std::string in;
  std::vector<std::vector<float>> got, coefs;
  for (auto const &x : signals) {
    for (auto const &c : lp1) {
      float a = lpfilter1Coef(c.period, c.dt);
      in += "lp1 " + oracleNumber(c.period) + " " + oracleNumber(c.dt) + " " + oracleNumber(a);
      for (float v : x) in += " " + oracleNumber(v);
      in += "\n";
      got.push_back(runLp1(c.period, c.dt, x));
      coefs.push_back({a});
    }
    for (auto const &c : lp2) {
      Lpfilter2Coefs k = lpfilter2Coefs(c.period, c.q, c.dt);
      in += "lp2 " + oracleNumber(c.period) + " " + oracleNumber(c.q) + " " + oracleNumber(c.dt);
      for (float v : {k.b0, k.b1, k.b2, k.a1, k.a2}) in += " " + oracleNumber(v);
      for (float v : x) in += " " + oracleNumber(v);
      in += "\n";
      got.push_back(runLp2(c.period, c.q, c.dt, x));
      coefs.push_back({k.b0, k.b1, k.b2, k.a1, k.a2});
    }
  }
  std::istringstream out(runPythonScript(std::string(PK_SOURCE_DIR) + "/tests/ops/filter_oracle.py", "", in));
  double worst = 0;
  for (size_t row = 0; row < got.size(); row++) {
    std::vector<double> wantCoefs = readRow(out), want = readRow(out);
    ASSERT_EQ(wantCoefs.size(), coefs[row].size()) << "row " << row;
    for (size_t i = 0; i < wantCoefs.size(); i++) EXPECT_NEAR(coefs[row][i], wantCoefs[i], 3e-7) << "row " << row;
    ASSERT_EQ(want.size(), got[row].size()) << "row " << row;
    double scale = 1;
    for (double w : want) scale = std::max(scale, std::fabs(w));
    // Rounding in the recursion grows as the pole radius r nears 1: allow a few float epsilons / (1 - r).
    double r = coefs[row].size() == 1 ? std::fabs(1.0 - coefs[row][0]) : std::sqrt(std::fabs(coefs[row][4]));
    double tol = 2e-6 / std::max(1e-3, 1.0 - r);
    for (size_t n = 0; n < want.size(); n++) {
      double err = std::fabs(double(got[row][n]) - want[n]) / scale;
      worst = std::max(worst, err / tol);
      ASSERT_LT(err, tol) << "row " << row << " step " << n << ": " << got[row][n] << " vs " << want[n];
    }
  }
  RecordProperty("worst error over tolerance", std::to_string(worst));
}

TEST(FilterSteps, SecondOrderWorkedNumbers)
{
  // dt 0.01, period 0.02, q 0.5: w0 = 0.5, alpha = sin 0.5; a step from 0 to 1 after the first step.
  std::vector<float> x = {0, 1, 1, 1, 1, 1};
  std::vector<float> y = runLp2(0.02f, 0.5f, 0.01f, x);
  float const want[] = {0.0f, 0.04137f, 0.17320f, 0.35642f, 0.52740f, 0.66577f};
  for (size_t n = 0; n < x.size(); n++) EXPECT_NEAR(y[n], want[n], 5e-6) << "step " << n;
}

TEST(FilterSteps, SecondOrderCoefficientsKeepUnitGainAtZeroFrequency)
{
  struct Case {
    float period, q, dt;
  } const cases[] = {
    {0.02f, 0.5f, 0.01f}, {0.0f, 0.5f, 0.01f}, {-1.0f, 0.5f, 0.01f}, {kNaN, 0.5f, 0.01f}, {100.0f, 0.7f, 0.01f},
    {0.5f, 0.01f, 0.01f}, {0.5f, kNaN, 0.01f}, {0.5f, -3.0f, 0.01f}, {0.5f, 20.0f, 0.001f},
  };
  for (auto const &c : cases) {
    Lpfilter2Coefs k = lpfilter2Coefs(c.period, c.q, c.dt);
    EXPECT_NEAR(k.b0 + k.b1 + k.b2 - k.a1 - k.a2, 1.0f, 1e-5f) << c.period << " " << c.q;
    // A constant input stays itself.
    EXPECT_NEAR(runLp2(c.period, c.q, c.dt, std::vector<float>(50, 2.5f)).back(), 2.5f, 1e-4f);
  }
  // A period at or below dt, or NaN, gives the highest corner w0 = 1; a low or NaN q the widest alpha.
  for (float p : {0.01f, 0.0f, -5.0f, kNaN}) {
    Lpfilter2Coefs k = lpfilter2Coefs(p, 0.5f, 0.01f);
    EXPECT_FLOAT_EQ(k.a1, -2.0f * std::cos(1.0f) / (1.0f + std::sin(1.0f)));
  }
  for (float q : {0.01f, 0.0f, -1.0f, kNaN}) {
    Lpfilter2Coefs k = lpfilter2Coefs(0.02f, q, 0.01f);
    EXPECT_FLOAT_EQ(k.a2, (1.0f - std::sin(0.5f) / 0.02f) / (1.0f + std::sin(0.5f) / 0.02f));
  }
}

TEST(FilterSteps, FirstOrderCoefficientAndSlewEdges)
{
  // dt 0.01, period 0.09: a = 0.1, so 0 then 1 gives 0, 0.1, 0.19, 0.271.
  std::vector<float> y = runLp1(0.09f, 0.01f, {0, 1, 1, 1});
  float const want[] = {0, 0.1f, 0.19f, 0.271f};
  for (int n = 0; n < 4; n++) EXPECT_NEAR(y[n], want[n], 1e-6f);
  struct Coef {
    float period, dt, a;
  } const coefs[] = {
    {0, 0.01f, 1}, {-1, 0.01f, 1}, {kNaN, 0.01f, 1}, {1, 0, 1.0f / 100001.0f}, {1, -0.5f, 1.0f / 100001.0f},
    {std::numeric_limits<float>::infinity(), 0.01f, 0},
  };
  for (auto const &c : coefs) EXPECT_FLOAT_EQ(lpfilter1Coef(c.period, c.dt), c.a) << c.period << " " << c.dt;
  EXPECT_TRUE(std::isnan(lpfilter1Coef(1, kNaN)));
  // Once NaN, lpfilter1 stays NaN even with period 0.
  EXPECT_TRUE(std::isnan(lpfilter1Step(1.0f, 3.0f, kNaN)));

  struct Slew {
    float x, y1, lo, hi, dt, want;
  } const slews[] = {
    {5, 0, -1, 1, 0.1f, 0.1f},     // rises by ratehi × dt
    {-5, 0, -1, 1, 0.1f, -0.1f},   // falls by ratelo × dt
    {0.05f, 0, -1, 1, 0.1f, 0.05f},  // inside the band: passed through
    {-5, 0, 2, 1, 0.1f, 0.2f},     // lo > hi: below lo gives lo
    {0.3f, 0, 2, 1, 0.1f, 0.1f},   // lo > hi: anything else gives hi
    {7, kNaN, -1, 1, 0.1f, 7},     // NaN bounds let the input through
  };
  for (auto const &s : slews) EXPECT_FLOAT_EQ(clampslewStep(s.x, s.y1, s.lo, s.hi, s.dt), s.want) << s.x;
  EXPECT_TRUE(std::isnan(clampslewStep(kNaN, 0, -1, 1, 0.1f)));
}

}  // namespace
