/*
 * Replaces a complex quotient whose parts are both NaN when the divisor is zero or one operand is
 * infinite, and otherwise returns it as it came.
 */
#include "ops/complex_elem.h"
#include "ops/complex_quotient.h"

Cf libraryQuotientSpecial(Cf z, Cf w, Cf q)
{
  float a = z.real(), b = z.imag(), c = w.real(), d = w.imag();
  float const inf = INFINITY;
  // The recovery arithmetic is in float: only signs, zeros and overflow decide the outcome.
  if (c == 0.0f && d == 0.0f && (!std::isnan(a) || !std::isnan(b))) {
    float s = std::copysign(inf, c);
    return {s * a, s * b};
  }
  if ((std::isinf(a) || std::isinf(b)) && std::isfinite(c) && std::isfinite(d)) {
    // Infinite parts shrink to 1 and finite ones to 0, signs kept: (inf + 1i) / (1 + 1i) uses 1 +
    // 0i and gives (inf, -inf).
    float a1 = std::copysign(std::isinf(a) ? 1.0f : 0.0f, a);
    float b1 = std::copysign(std::isinf(b) ? 1.0f : 0.0f, b);
    return {inf * (a1 * c + b1 * d), inf * (b1 * c - a1 * d)};
  }
  if ((std::isinf(c) || std::isinf(d)) && std::isfinite(a) && std::isfinite(b)) {
    float c1 = std::copysign(std::isinf(c) ? 1.0f : 0.0f, c);
    float d1 = std::copysign(std::isinf(d) ? 1.0f : 0.0f, d);
    return {0.0f * (a * c1 + b * d1), 0.0f * (b * c1 - a * d1)};
  }
  return q;
}
