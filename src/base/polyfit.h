#pragma once
// Least-squares polynomial fits of degree 1 to 5, and named changes of settings.
#include <complex>
#include <iosfwd>
#include <string>
#include <vector>

// A polynomial of degree N: c[k] is the coefficient of x to the k, constant first.
template <int N>
struct Polyfit {
  static_assert(N >= 1 && N <= 5, "degree 1 to 5");
  double c[N + 1] = {};

  // The N + 1 coefficients, constant first.
  std::vector<double> coeffs() const { return std::vector<double>(c, c + N + 1); }

  // The derivative, one degree less.
  Polyfit<N - 1> deriv() const
    requires(N >= 2)
  {
    Polyfit<N - 1> d;
    for (int k = 1; k <= N; k++) d.c[k - 1] = k * c[k];
    return d;
  }

  // The value at x.
  double operator()(double x) const
  {
    double v = c[N];
    for (int k = N - 1; k >= 0; k--) v = v * x + c[k];
    return v;
  }
};

using Polyfit1 = Polyfit<1>;
using Polyfit2 = Polyfit<2>;
using Polyfit3 = Polyfit<3>;
using Polyfit4 = Polyfit<4>;
using Polyfit5 = Polyfit<5>;

// Least-squares fits of ys against xs (minimum-norm when rank-deficient). Throw std::runtime_error
// "incompatible arrays" for different lengths, "not enough data" below 2, 4, 4, 6, 6 samples for
// degrees 1 to 5, and "non-finite data" when a sample or a power of one is not finite.
Polyfit1 mkPolyfit1(std::vector<double> const &xs, std::vector<double> const &ys);
Polyfit2 mkPolyfit2(std::vector<double> const &xs, std::vector<double> const &ys);
Polyfit3 mkPolyfit3(std::vector<double> const &xs, std::vector<double> const &ys);
Polyfit4 mkPolyfit4(std::vector<double> const &xs, std::vector<double> const &ys);
Polyfit5 mkPolyfit5(std::vector<double> const &xs, std::vector<double> const &ys);

// Writes "PolyfitN(" then the coefficients separated by ", " then ")".
std::ostream &operator<<(std::ostream &os, Polyfit1 const &p);
std::ostream &operator<<(std::ostream &os, Polyfit2 const &p);
std::ostream &operator<<(std::ostream &os, Polyfit3 const &p);
std::ostream &operator<<(std::ostream &os, Polyfit4 const &p);
std::ostream &operator<<(std::ostream &os, Polyfit5 const &p);

// Applies the change `name` with weight a and amount x to value: "=" moves it the fraction a towards
// x, "+" adds a x, "*exp" scales by exp(a x). True when T accepts the name (value changed), else false
// with value unchanged. Integers are rounded half away from zero and held to their range.
template <typename T>
bool applyNamedChange(T &value, char const *name, double a, double x);

template <>
bool applyNamedChange<double>(double &value, char const *name, double a, double x);
// Computed in double, then rounded to float.
template <>
bool applyNamedChange<float>(float &value, char const *name, double a, double x);
template <>
bool applyNamedChange<int>(int &value, char const *name, double a, double x);
template <>
bool applyNamedChange<unsigned int>(unsigned int &value, char const *name, double a, double x);
template <>
bool applyNamedChange<long long>(long long &value, char const *name, double a, double x);
template <>
bool applyNamedChange<unsigned long long>(unsigned long long &value, char const *name, double a, double x);
// Only "=": value becomes x != 0; a is ignored.
template <>
bool applyNamedChange<bool>(bool &value, char const *name, double a, double x);
// Only "=": the real part moves towards x, the imaginary part shrinks by 1 - a.
template <>
bool applyNamedChange<std::complex<double>>(std::complex<double> &value, char const *name, double a, double x);
// Accepts no name.
template <>
bool applyNamedChange<std::string>(std::string &value, char const *name, double a, double x);
