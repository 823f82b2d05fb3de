/*
 * Computes rows of evenly spread sample points, uniform or shaped to a normal distribution. No
 * state is kept between calls, so a row depends only on its index and length, and rows can be made
 * in any order. Halton rows take one base per axis from a fixed table, while R2 rows derive one
 * step per axis from a single root. Both Gaussian functions build uniform pairs first and share
 * one Box-Muller helper.
 */
#include "base/haltonseq.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "base/files.h"

std::vector<uint32_t> const haltonAxes = {
    3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,
    59,  61,  67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127,
    131, 137, 139, 149, 151, 157, 163, 167, 173, 179, 181, 191, 193, 197, 199,
};

namespace {

constexpr double twoPi = 6.283185307179586;

void checkBase(char const *who, uint32_t b)
{
  // Base 0 would divide by zero, and base 1 would recurse without end because i / 1 never shrinks.
  if (b < 2) throw std::invalid_argument(std::string(who) + ": base " + std::to_string(b) + " is below 2");
}

void checkAxes(char const *who, size_t needed)
{
  if (needed > haltonAxes.size()) {
    throw std::out_of_range(std::string(who) + ": " + std::to_string(needed) + " bases needed, only " +
                            std::to_string(haltonAxes.size()) + " available");
  }
}

// The lowest digit ends up first after the point: i = 5 in base 3 has digits 1 and 2, giving (1/3
// + 2) / 3 = 7/9.
double unipolarDigits(uint32_t i, uint32_t b)
{
  if (i == 0) return 0.0;
  return (1.0 / double(b)) * (unipolarDigits(i / b, b) + double(i % b));
}

double bipolarDigits(uint32_t i, uint32_t b)
{
  if (i == 0) return 0.0;
  int64_t d = i % b;
  // Odd digits go negative and even ones positive, so i = 5 in base 3 gives (-2/3 + 2) / 3 = 4/9.
  int64_t m = (d % 2 == 0) ? d / 2 : -(d + 1) / 2;
  return (1.0 / double(b)) * (bipolarDigits(i / b, b) + double(m + m));
}

// Box-Muller: pairs (u[k], u[k+1]) become axes k and k+1 of `out`.
void boxMuller(std::vector<double> &out, double u1, double u2, size_t k)
{
  double r = std::sqrt(-2.0 * std::log(u1));
  double angle = u2 * twoPi;
  out[k] = r * std::cos(angle);
  if (k + 1 < out.size()) out[k + 1] = r * std::sin(angle);
}

} // namespace

double unipolarHaltonAxis(uint32_t i, uint32_t b)
{
  checkBase("unipolarHaltonAxis", b);
  return unipolarDigits(i, b);
}

double bipolarHaltonAxis(uint32_t i, uint32_t b)
{
  checkBase("bipolarHaltonAxis", b);
  return bipolarDigits(i, b);
}

std::vector<double> unipolarHaltonRow(uint32_t i, size_t n)
{
  checkAxes("unipolarHaltonRow", n);
  std::vector<double> ret(n);
  for (size_t k = 0; k < n; k++) ret[k] = unipolarDigits(i, haltonAxes[k]);
  return ret;
}

std::vector<double> bipolarHaltonRow(uint32_t i, size_t n)
{
  checkAxes("bipolarHaltonRow", n);
  std::vector<double> ret(n);
  for (size_t k = 0; k < n; k++) ret[k] = bipolarDigits(i, haltonAxes[k]);
  return ret;
}

std::vector<double> gaussianHaltonRow(uint32_t i, size_t n)
{
  // An odd length still reads the base after its last axis.
  checkAxes("gaussianHaltonRow", n > haltonAxes.size() ? n : n + (n & 1));
  std::vector<double> ret(n);
  // Row 0 starts at index 1, since index 0 gives 0 in every base and log(u1) would be infinite.
  uint32_t index = i + 1u;
  for (size_t k = 0; k < n; k += 2) {
    double u1 = unipolarDigits(index, haltonAxes[k]);
    double u2 = unipolarDigits(index, haltonAxes[k + 1]);
    boxMuller(ret, u1, u2, k);
  }
  return ret;
}

double r2Gamma(uint32_t d)
{
  double e = double(d) + 1.0;
  double x = 1.0;
  for (int step = 0; step < 20; step++) {
    // Newton step on x^(d+1) - x - 1; for d = 1 it moves from 1 to 2, then 1.667, towards 1.618.
    x = x - ((std::pow(x, e) - x) - 1.0) / std::fma(e, std::pow(x, double(d)), -1.0);
  }
  return x;
}

std::vector<double> r2Factors(uint32_t d)
{
  std::vector<double> ret(d);
  if (d == 0) return ret;
  double inv = 1.0 / r2Gamma(d);
  for (uint32_t k = 0; k < d; k++) ret[k] = std::fmod(std::pow(inv, double(k) + 1.0), 1.0);
  return ret;
}

std::vector<double> unipolarR2Row(uint32_t i, uint32_t d)
{
  std::vector<double> ret = r2Factors(d);
  double index = double(uint32_t(i + 1u));
  for (auto &a : ret) a = frac(std::fma(index, a, 0.5));
  return ret;
}

std::vector<double> bipolarR2Row(uint32_t i, uint32_t d)
{
  std::vector<double> ret = unipolarR2Row(i, d);
  for (auto &u : ret) u = std::fma(2.0, u, -1.0);
  return ret;
}

std::vector<double> gaussianR2Row(uint32_t i, size_t n)
{
  // The largest 32-bit value is odd, so rounding it up to even would wrap to 0 and leave u empty.
  if (n > UINT32_MAX - 1u) throw std::length_error("gaussianR2Row: " + std::to_string(n) + " axes is too many");
  std::vector<double> u = unipolarR2Row(i, uint32_t(n + (n & 1)));
  std::vector<double> ret(n);
  for (size_t k = 0; k < n; k += 2) boxMuller(ret, u[k], u[k + 1], k);
  return ret;
}
