#pragma once
// The test functions of the optimiser's tests, the same as those of bb_functions.sh.
#include <cmath>
#include <vector>

namespace testfn {

// The sphere's centre coordinate i (from 0).
inline double centre(size_t i)
{
  return 0.7 * std::sin(1.3 * double(i + 1));
}

inline double sphere(std::vector<double> const &x)
{
  double f = 0;
  for (size_t i = 0; i < x.size(); i++) f += (x[i] - centre(i)) * (x[i] - centre(i));
  return f;
}

inline double rosenbrock(std::vector<double> const &x)
{
  double f = 0;
  for (size_t i = 0; i + 1 < x.size(); i++) {
    f += 100 * (x[i + 1] - x[i] * x[i]) * (x[i + 1] - x[i] * x[i]) + (1 - x[i]) * (1 - x[i]);
  }
  return f;
}

inline double sum(std::vector<double> const &x)
{
  double s = 0;
  for (double v : x) s += v;
  return s;
}

inline double norm2(std::vector<double> const &x)
{
  double s = 0;
  for (double v : x) s += v * v;
  return s;
}

// The sphere's minimum under sum(x) <= v: the centre moved onto the plane.
inline std::vector<double> sphereUnderSum(size_t n, double v)
{
  std::vector<double> c(n);
  for (size_t i = 0; i < n; i++) c[i] = centre(i);
  double shift = (sum(c) - v) / double(n);
  for (double &x : c) x -= shift;
  return c;
}

// Rosenbrock's minimum in two dimensions on the unit disc, which lies on the circle: a scan of the
// angle, then golden-section refinement.
inline std::vector<double> rosenbrockOnDisc()
{
  auto f = [](double t) { return rosenbrock({std::cos(t), std::sin(t)}); };
  double best = 0;
  for (int k = 0; k < 100000; k++) {
    double t = 2 * M_PI * k / 100000;
    if (f(t) < f(best)) best = t;
  }
  double a = best - 1e-4, b = best + 1e-4, g = (std::sqrt(5.0) - 1) / 2;
  for (int it = 0; it < 200; it++) {
    double c = b - g * (b - a), d = a + g * (b - a);
    if (f(c) < f(d)) b = d;
    else a = c;
  }
  double t = (a + b) / 2;
  return {std::cos(t), std::sin(t)};
}

} // namespace testfn
