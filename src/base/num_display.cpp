#include "base/num_display.h"

#include <cmath>
#include <cstdio>

namespace {

// 10 raised to the integer e by repeated multiplication or division from 1; 0 for -inf, inf for
// inf, NaN for NaN.
double powerOfTen(double e)
{
  if (std::isnan(e) || std::isinf(e)) return std::isnan(e) ? e : (e > 0 ? e : 0.0);
  double p = 1;
  if (e > 0) {
    for (double i = 0; i < e; i++) p *= 10.0;
  }
  else {
    for (double i = 0; i < -e; i++) p /= 10.0;
  }
  return p;
}

// A candidate that overflowed stands for "nothing representable above x": x is returned instead.
double finiteOr(double candidate, double x) { return std::isinf(candidate) ? x : candidate; }

// 2a, 5a, then 10a, ... each returned once it reaches x.
double stepUpFrom(double a, double x)
{
  for (;;) {
    if (2 * a >= x) return finiteOr(2 * a, x);
    if (5 * a >= x) return finiteOr(5 * a, x);
    a = 10 * a;
    if (a >= x) return finiteOr(a, x);
  }
}

double tidyOf(double x)
{
  double p = powerOfTen(std::floor(std::log10(x)));
  double m = x / p;
  if (m <= 1) return p;
  if (m <= 1.5) return 1.5 * p;
  if (m <= 2) return 2 * p;
  if (m <= 3) return 3 * p;
  if (m <= 5) return 5 * p;
  if (m <= 7) return 7 * p;
  return 10 * p;
}

// The "%f" text of v (six decimals).
std::string fixed6(double v)
{
  int n = std::snprintf(nullptr, 0, "%f", v);
  if (n <= 0) return std::string();
  std::string s(size_t(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), "%f", v);
  s.resize(size_t(n));
  return s;
}

// Cuts s after k digits behind its '.', then drops a trailing '.'.
void cutDecimals(std::string &s, size_t dot, double k)
{
  if (k < 0) k = 0;
  if (double(dot) + k + 1 < double(s.size())) s.resize(dot + size_t(k) + 1);
  if (!s.empty() && s.back() == '.') s.pop_back();
}

std::string fmtApprox(double x, int n)
{
  if (x == 0) return "0";
  std::string s = fixed6(std::fabs(x));
  size_t dot = s.find('.');
  if (dot == std::string::npos) return "<err>";
  cutDecimals(s, dot, std::floor(n - std::log10(std::fabs(x))));
  return x < 0 ? "-" + s : s;
}

} // namespace

double quantizeIntervalDn(double x)
{
  if (!(x > 0) || std::isinf(x)) return 1;
  double a = 1;
  if (x < 1) {
    while (a > x) {
      a /= 10.0;
      // Below the smallest decade that can be formed: x is the best answer there is.
      if (a == 0) return x;
    }
  }
  for (;;) {
    double next = a * 10.0;
    if (!(next <= x)) break;
    a = next;
  }
  if (5 * a <= x) return 5 * a;
  if (2 * a <= x) return 2 * a;
  return a;
}

double quantizeIntervalUp(double x)
{
  if (!(x > 0) || std::isinf(x)) return 1;
  double a = 1;
  if (x < 1) {
    while (a > x) {
      double next = a / 10.0;
      // Below the smallest decade that can be formed: step up from the last one above x.
      if (next == 0) break;
      a = next;
    }
  }
  for (;;) {
    double next = a * 10.0;
    if (!(next < x)) break;
    a = next;
  }
  return stepUpFrom(a, x);
}

double quantizeSubsample(double x)
{
  if (!(x > 1) || std::isinf(x)) return 1;
  return stepUpFrom(1, x);
}

double tidyScale(double x) { return tidyOf(x); }

double tidyScaleUp(double x) { return tidyOf(1.24 * x); }

double tidyScaleDn(double x) { return tidyOf(0.6 * x); }

double compressGrad(double x)
{
  double y = std::copysign(0.4 * std::cbrt(std::fabs(x) + 0.001), x);
  if (y > 1) return 1;
  if (y < -1) return -1;
  return y;
}

double expandGrad(double y)
{
  double t = 2.5 * std::fabs(y);
  return std::copysign(t * t * t, y);
}

double compressPower(double x, double p) { return std::copysign(std::pow(std::fabs(x), 1 / p), x); }

double expandPower(double x, double p) { return std::copysign(std::pow(std::fabs(x), p), x); }

double softclamp(double x) { return std::fabs(x) <= 1 ? x : std::copysign(1 + std::log(std::fabs(x)), x); }

float softclamp(float x) { return std::fabs(x) <= 1.0f ? x : std::copysign(1.0f + std::log(std::fabs(x)), x); }

double softunclamp(double y) { return std::fabs(y) <= 1 ? y : std::copysign(std::exp(std::fabs(y) - 1), y); }

float softunclamp(float y) { return std::fabs(y) <= 1.0f ? y : std::copysign(std::exp(std::fabs(y) - 1.0f), y); }

std::string fmteng(double x, int digits)
{
  if (x == 0) return "0";
  if (!std::isfinite(x)) return "<err>";
  double ax = std::fabs(x);
  double L = std::log10(ax);
  long e = long(std::floor((L - 1) / 3));
  if (e < 0) e += 1;
  double m = ax;
  if (e > 0) {
    for (long i = 0; i < e; i++) m *= 0.001;
  }
  else {
    for (long i = 0; i < -e; i++) m *= 1000;
  }
  std::string s = fixed6(m);
  size_t dot = s.find('.');
  if (dot == std::string::npos) return "<err>";
  cutDecimals(s, dot, std::floor(double(digits) - (L - 3.0 * double(e))));
  std::string ret = (x < 0 ? "-" : "+") + s;
  if (e != 0) ret += "e" + std::to_string(3 * e);
  return ret;
}

std::string fmta2(double x) { return fmtApprox(x, 2); }

std::string fmta3(double x) { return fmtApprox(x, 3); }
