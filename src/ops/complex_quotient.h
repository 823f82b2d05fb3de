#pragma once
// Single-precision complex quotients: the library quotient and the scaled quotient.
#include <cmath>
#include <complex>

#include "ops/complex_elem.h"

// The library quotient's fix-up of a result that came out NaN in both parts: infinities and zeros for
// a nonzero over zero, an infinite over a finite and a finite over an infinite operand.
Cf libraryQuotientSpecial(Cf z, Cf w, Cf q);

// z / w as this platform's std::complex<float> division computes it: the parts widened to double,
// the plain formula, each part rounded once to float, and special operands fixed up.
inline Cf libraryQuotient(Cf z, Cf w)
{
  double a = z.real(), b = z.imag(), c = w.real(), d = w.imag();
  double den = c * c + d * d;
  Cf q(float((a * c + b * d) / den), float((b * c - a * d) / den));
  if (std::isnan(q.real()) && std::isnan(q.imag())) return libraryQuotientSpecial(z, w, q);
  return q;
}

// z / w with the divisor scaled by the larger magnitude of its parts; a zero divisor, or one with an
// infinite or NaN part, gives NaN in both parts.
inline Cf scaledQuotient(Cf z, Cf w)
{
  float ar = std::fabs(w.real()), ai = std::fabs(w.imag());
  float m = std::isnan(ar) || std::isnan(ai) ? NAN : (ar < ai ? ai : ar);
  float sr = w.real() / m, si = w.imag() / m;
  float sr2 = sr * sr, si2 = si * si;
  float d = sr2 + si2;
  float nr = std::fma(z.imag(), si, z.real() * sr);
  float ni = std::fma(z.imag(), sr, -(z.real() * si));
  return {(nr / d) / m, (ni / d) / m};
}
