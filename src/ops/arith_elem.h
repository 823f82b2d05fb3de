#pragma once
// Element functions of the element-wise operators (+ - / .+ .- .* ./ and unary minus); the lane loops,
// kernels and rows that apply them are the templates of ops/kernel_shapes.h.
#include <cmath>
#include <complex>
#include <type_traits>

#include "ops/complex_quotient.h"
#include "ops/kernel_shapes.h"

namespace arith {

using namespace kshape;


// The plain single-precision complex product.
inline Cx mulPlain(Cx x, Cx y)
{
  return {x.re * y.re - x.im * y.im, x.re * y.im + x.im * y.re};
}
// The complex product with each part's first real product rounded and the second added by one fused
// multiply-add, as in the scaled quotient's numerator.
inline Cx mulFused(Cx x, Cx y)
{
  return {std::fma(-x.im, y.im, x.re * y.re), std::fma(x.im, y.re, x.re * y.im)};
}
// The standard library's complex<float> product (recomputed on NaN results as ISO C Annex G says).
inline Cx mulLib(Cx x, Cx y)
{
  std::complex<float> z = std::complex<float>(x.re, x.im) * std::complex<float>(y.re, y.im);
  return {z.real(), z.imag()};
}
// The library quotient of x by y.
inline Cx divLib(Cx x, Cx y)
{
  std::complex<float> q = libraryQuotient({x.re, x.im}, {y.re, y.im});
  return {q.real(), q.imag()};
}
// The scaled quotient of x by y.
inline Cx divScaled(Cx x, Cx y)
{
  std::complex<float> q = scaledQuotient({x.re, x.im}, {y.re, y.im});
  return {q.real(), q.imag()};
}

// Sum: both parts added; a real operand beside a complex one leaves the imaginary part as it is.
struct AddElem {
  static float f(float a, float b) { return a + b; }
  static Cx f(float a, Cx b) { return {a + b.re, b.im}; }
  static Cx f(Cx a, float b) { return {a.re + b, a.im}; }
  static Cx f(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
  template <class R, class A, class B>
  static void g(R gr, A, B, float *ga, float *gb)
  {
    if constexpr (std::is_same_v<A, float>) addTo(ga, realPart(gr));
    else addTo(ga, gr);
    if constexpr (std::is_same_v<B, float>) addTo(gb, realPart(gr));
    else addTo(gb, gr);
  }
};

// Difference: a real left operand with a complex right one gives the right's imaginary part negated.
struct SubElem {
  static float f(float a, float b) { return a - b; }
  static Cx f(float a, Cx b) { return {a - b.re, neg(b.im)}; }
  static Cx f(Cx a, float b) { return {a.re - b, a.im}; }
  static Cx f(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
  template <class R, class A, class B>
  static void g(R gr, A, B, float *ga, float *gb)
  {
    if constexpr (std::is_same_v<A, float>) addTo(ga, realPart(gr));
    else addTo(ga, gr);
    if constexpr (std::is_same_v<B, float>) subFrom(gb, realPart(gr));
    else subFrom(gb, gr);
  }
};

// Element-wise product; complex products by the plain formula.
struct MulElem {
  static float f(float a, float b) { return a * b; }
  static Cx f(float a, Cx b) { return {a * b.re, a * b.im}; }
  static Cx f(Cx a, float b) { return {a.re * b, a.im * b}; }
  static Cx f(Cx a, Cx b) { return mulPlain(a, b); }
  static void g(float gr, float a, float b, float *ga, float *gb)
  {
    addTo(ga, gr * b);
    addTo(gb, a * gr);
  }
  static void g(Cx gr, float a, Cx b, float *ga, float *gb)
  {
    addTo(ga, gr.re * b.re - gr.im * b.im);
    addTo(gb, Cx{a * gr.re, a * gr.im});
  }
  static void g(Cx gr, Cx a, float b, float *ga, float *gb)
  {
    addTo(ga, Cx{b * gr.re, b * gr.im});
    addTo(gb, a.re * gr.re - a.im * gr.im);
  }
  static void g(Cx gr, Cx a, Cx b, float *ga, float *gb)
  {
    addTo(ga, mulPlain(gr, b));
    addTo(gb, mulPlain(a, gr));
  }
};

// True real division, element by element (and a vector or matrix over one scalar).
struct DivRealElem {
  static float f(float a, float b) { return a / b; }
  static void g(float gr, float a, float b, float *ga, float *gb)
  {
    addTo(ga, gr / b);
    subFrom(gb, (gr * a) / (b * b));
  }
};

// A real matrix over one scalar by the scalar's reciprocal: bcast turns the divisor into 1 / b once per
// lane, f multiplies by it. The gradient is that of the true division.
struct DivRecipElem {
  static float bcast(float b) { return 1.0f / b; }
  static float f(float a, float inv) { return a * inv; }
  static void g(float gr, float a, float b, float *ga, float *gb) { DivRealElem::g(gr, a, b, ga, gb); }
};

// Quotients through the library: a real over a complex divisor, a complex over a real one (both parts
// divided), and the complex pair.
struct DivLibElem {
  static Cx f(float a, Cx b) { return divLib({a, 0.0f}, b); }
  static Cx f(Cx a, float b) { return {a.re / b, a.im / b}; }
  static Cx f(Cx a, Cx b) { return divLib(a, b); }
  static void g(Cx gr, float a, Cx b, float *ga, float *gb)
  {
    addTo(ga, divLib(gr, b).re);
    subFrom(gb, divLib(Cx{gr.re * a, gr.im * a}, mulLib(b, b)));
  }
  static void g(Cx gr, Cx a, float b, float *ga, float *gb)
  {
    addTo(ga, Cx{gr.re / b, gr.im / b});
    subFrom(gb, mulLib(gr, a).re / (b * b));
  }
  static void g(Cx gr, Cx a, Cx b, float *ga, float *gb)
  {
    addTo(ga, divLib(gr, b));
    subFrom(gb, divLib(mulLib(gr, a), mulLib(b, b)));
  }
};

// The complex pair by the scaled quotient, products formed with one fused multiply-add.
struct DivScaledElem {
  static Cx f(Cx a, Cx b) { return divScaled(a, b); }
  static void g(Cx gr, Cx a, Cx b, float *ga, float *gb)
  {
    addTo(ga, divScaled(gr, b));
    subFrom(gb, divScaled(mulFused(gr, a), mulFused(b, b)));
  }
};

// Complex element by element: pairs of elements by the scaled quotient, the last element of an odd
// count by the library quotient.
struct DivPairTailElem : DivScaledElem {
  using Tail = DivLibElem;
};

// Negation by sign bits; its gradient subtracts the result's gradient.
struct NegElem {
  static float f(float a) { return neg(a); }
  static Cx f(Cx a) { return neg(a); }
  template <class T>
  static void g(T gr, T, float *ga)
  {
    subFrom(ga, gr);
  }
};

} // namespace arith
