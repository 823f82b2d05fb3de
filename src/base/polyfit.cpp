/*
 * Fits polynomials by least squares through a singular value decomposition, and applies small
 * named edits to values of several types. The mkPolyfit functions share one template, which checks
 * its input, builds a matrix of powers, solves it and copies the solution into a Polyfit. The
 * applyNamedChange specialisations that accept a name first turn it into a Change, and leave the
 * value alone when it is not one they take. The integer and floating-point ones then compute in
 * double and convert back to their own type.
 */
#include "base/polyfit.h"

#include <Eigen/Dense>
#include <Eigen/SVD>
#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>

namespace {

// Least-squares fit of degree N, refusing fewer than minSamples pairs.
template <int N>
Polyfit<N> fit(std::vector<double> const &xs, std::vector<double> const &ys, size_t minSamples)
{
  if (xs.size() != ys.size()) throw std::runtime_error("incompatible arrays");
  if (xs.size() < minSamples) throw std::runtime_error("not enough data");
  auto n = static_cast<Eigen::Index>(xs.size());
  // Row i holds the powers of xs[i] from 0 to N, so column k belongs to coefficient c[k]. For N =
  // 2 and x = 3 the row is 1, 3, 9.
  Eigen::MatrixXd a(n, N + 1);
  Eigen::VectorXd b(n);
  for (Eigen::Index i = 0; i < n; i++) {
    double x = xs[static_cast<size_t>(i)];
    a(i, 0) = 1.0;
    // A finite x can still overflow here: 1e100 to the fourth is infinite. That is why the
    // finiteness check looks at the matrix and not at xs.
    for (int k = 1; k <= N; k++) a(i, k) = a(i, k - 1) * x;
    b(i) = ys[static_cast<size_t>(i)];
  }
  // The decomposition gives no meaningful answer for infinities or not-a-number entries.
  if (!a.allFinite() || !b.allFinite()) throw std::runtime_error("non-finite data");
  Eigen::BDCSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
  if (svd.info() != Eigen::Success) throw std::runtime_error("polynomial fit failed");
  Eigen::VectorXd c = svd.solve(b);
  Polyfit<N> ret;
  for (int k = 0; k <= N; k++) ret.c[k] = c(k);
  return ret;
}

template <int N>
std::ostream &print(std::ostream &os, Polyfit<N> const &p)
{
  os << "Polyfit" << N << "(";
  for (int k = 0; k <= N; k++) {
    if (k) os << ", ";
    os << p.c[k];
  }
  return os << ")";
}

// none covers both a null and an unknown name; callers take it as a refusal.
enum class Change { none, set, add, scale };

Change changeOf(char const *name)
{
  if (!name) return Change::none;
  if (std::strcmp(name, "=") == 0) return Change::set;
  if (std::strcmp(name, "+") == 0) return Change::add;
  if (std::strcmp(name, "*exp") == 0) return Change::scale;
  return Change::none;
}

double changed(Change ch, double v, double a, double x)
{
  switch (ch) {
    // With v = 10, a = 0.25 and x = 20 this gives 5 + 7.5 = 12.5. For finite v, a = 1 gives x
    // itself and a = 0 gives v.
    case Change::set: return std::fma(a, x, (1.0 - a) * v);
    case Change::add: return std::fma(a, x, v);
    case Change::scale: return std::exp(a * x) * v;
    case Change::none: break;
  }
  return v;
}

// Rounds half away from zero into the range of I; not-a-number becomes 0.
template <typename I>
I toInteger(double r)
{
  // This must come before the range checks: comparisons with not-a-number are false, so it would
  // pass both and reach the cast, which is undefined for it.
  if (std::isnan(r)) return 0;
  r = std::round(r);
  // Both limits as doubles: the lowest is exact (0 or a power of two), the highest rounds up to
  // the next power of two, which is itself out of range.
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::lowest());
  // Halving before adding 1 keeps the sum inside I, where max() + 1 would overflow. For a 32-bit
  // int this is 1073741824 * 2.0 = 2147483648.
  constexpr double hiExcl = static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;
  if (r <= lo) return std::numeric_limits<I>::lowest();
  // The cast below is undefined for values out of range, so they are clamped first: 3e9 becomes
  // 2147483647 for a 32-bit int, and -3 becomes 0 for an unsigned type.
  if (r >= hiExcl) return std::numeric_limits<I>::max();
  return static_cast<I>(r);
}

template <typename I>
bool changeInteger(I &value, char const *name, double a, double x)
{
  Change ch = changeOf(name);
  if (ch == Change::none) return false;
  // Value 7 with "+", a = 0.5 and x = 1 becomes 7.5 and is stored as 8. Double holds integers
  // exactly up to 2^53 in magnitude; larger 64-bit values are rounded to a double first.
  value = toInteger<I>(changed(ch, static_cast<double>(value), a, x));
  return true;
}

}  // namespace

// The last argument is the minimum sample count. Degrees 1, 3 and 5 accept as many samples as they
// have coefficients; degrees 2 and 4 ask for one more.
Polyfit1 mkPolyfit1(std::vector<double> const &xs, std::vector<double> const &ys) { return fit<1>(xs, ys, 2); }
Polyfit2 mkPolyfit2(std::vector<double> const &xs, std::vector<double> const &ys) { return fit<2>(xs, ys, 4); }
Polyfit3 mkPolyfit3(std::vector<double> const &xs, std::vector<double> const &ys) { return fit<3>(xs, ys, 4); }
Polyfit4 mkPolyfit4(std::vector<double> const &xs, std::vector<double> const &ys) { return fit<4>(xs, ys, 6); }
Polyfit5 mkPolyfit5(std::vector<double> const &xs, std::vector<double> const &ys) { return fit<5>(xs, ys, 6); }

std::ostream &operator<<(std::ostream &os, Polyfit1 const &p) { return print(os, p); }
std::ostream &operator<<(std::ostream &os, Polyfit2 const &p) { return print(os, p); }
std::ostream &operator<<(std::ostream &os, Polyfit3 const &p) { return print(os, p); }
std::ostream &operator<<(std::ostream &os, Polyfit4 const &p) { return print(os, p); }
std::ostream &operator<<(std::ostream &os, Polyfit5 const &p) { return print(os, p); }

template <>
bool applyNamedChange<double>(double &value, char const *name, double a, double x)
{
  Change ch = changeOf(name);
  if (ch == Change::none) return false;
  value = changed(ch, value, a, x);
  return true;
}

template <>
bool applyNamedChange<float>(float &value, char const *name, double a, double x)
{
  Change ch = changeOf(name);
  if (ch == Change::none) return false;
  value = static_cast<float>(changed(ch, static_cast<double>(value), a, x));
  return true;
}

template <>
bool applyNamedChange<int>(int &value, char const *name, double a, double x)
{
  return changeInteger(value, name, a, x);
}

template <>
bool applyNamedChange<unsigned int>(unsigned int &value, char const *name, double a, double x)
{
  return changeInteger(value, name, a, x);
}

template <>
bool applyNamedChange<long long>(long long &value, char const *name, double a, double x)
{
  return changeInteger(value, name, a, x);
}

template <>
bool applyNamedChange<unsigned long long>(unsigned long long &value, char const *name, double a, double x)
{
  return changeInteger(value, name, a, x);
}

template <>
bool applyNamedChange<bool>(bool &value, char const *name, double, double x)
{
  if (changeOf(name) != Change::set) return false;
  value = (x != 0.0);
  return true;
}

template <>
bool applyNamedChange<std::complex<double>>(std::complex<double> &value, char const *name, double a, double x)
{
  if (changeOf(name) != Change::set) return false;
  // The target is the real number x, so its imaginary part is 0. 4+2i with a = 0.5 and x = 0
  // becomes 2+1i.
  value = std::complex<double>(a * x + (1.0 - a) * value.real(), (1.0 - a) * value.imag());
  return true;
}

template <>
bool applyNamedChange<std::string>(std::string &, char const *, double, double)
{
  return false;
}
