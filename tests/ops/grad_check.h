#pragma once
// Finite-difference checks of gradient functions over flattened float inputs and outputs.
//
// Complex values are float pairs (real, imaginary). A complex gradient g stands for dL/dRe - i dL/dIm,
// so the seeded result gradient g means the loss L = Re(sum g * r): the imaginary parts of outputs
// weigh -g.im, and the imaginary parts of input gradients are compared against -dL/dIm.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

// One finite-difference comparison.
struct GradCase {
  // The function under test: flattened inputs to flattened outputs.
  std::function<std::vector<float>(std::vector<float> const &)> fn;
  // Inputs at which the gradient is taken.
  std::vector<float> x;
  // Per input float: true for the imaginary part of a complex element.
  std::vector<bool> xImag;
  // Seeded result gradient, one per output float.
  std::vector<float> g;
  // Per output float: true for the imaginary part of a complex element.
  std::vector<bool> yImag;
};

// Expects `analytic` (one per input float) to match central differences of L within tol (relative to
// the larger of 1 and the magnitude of the numeric value).
inline void expectGradMatches(GradCase const &c, std::vector<float> const &analytic, double tol = 2e-3,
                              double h = 1e-2)
{
  ASSERT_EQ(analytic.size(), c.x.size());
  auto loss = [&](std::vector<float> const &x) {
    std::vector<float> y = c.fn(x);
    EXPECT_EQ(y.size(), c.g.size());
    double l = 0;
    for (size_t k = 0; k < y.size() && k < c.g.size(); k++) l += double(c.yImag.empty() || !c.yImag[k] ? c.g[k] : -c.g[k]) * y[k];
    return l;
  };
  for (size_t i = 0; i < c.x.size(); i++) {
    std::vector<float> xp = c.x, xm = c.x;
    xp[i] = float(double(c.x[i]) + h);
    xm[i] = float(double(c.x[i]) - h);
    double num = (loss(xp) - loss(xm)) / (double(xp[i]) - double(xm[i]));
    if (!c.xImag.empty() && c.xImag[i]) num = -num;
    EXPECT_NEAR(analytic[i], num, tol * std::max(1.0, std::fabs(num))) << "input float " << i;
  }
}

// Imaginary-part flags for n complex elements stored as 2n floats.
inline std::vector<bool> complexFlags(size_t n)
{
  std::vector<bool> f(2 * n);
  for (size_t k = 0; k < n; k++) f[2 * k + 1] = true;
  return f;
}

// Imaginary-part flags for n real floats.
inline std::vector<bool> realFlags(size_t n)
{
  return std::vector<bool>(n, false);
}

// Concatenates flag lists.
inline std::vector<bool> operator+(std::vector<bool> a, std::vector<bool> const &b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
