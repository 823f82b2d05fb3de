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
inline Cf mulPlain(Cf x, Cf y)
{
  return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}
// The complex product with each part's first real product rounded and the second added by one fused
// multiply-add, as in the scaled quotient's numerator.
inline Cf mulFused(Cf x, Cf y)
{
  return {std::fma(-x.imag(), y.imag(), x.real() * y.real()), std::fma(x.imag(), y.real(), x.real() * y.imag())};
}
// The standard library's complex product (recomputed on NaN results as ISO C Annex G says).
inline Cf mulLib(Cf x, Cf y)
{
  return x * y;
}
// The library quotient of x by y.
inline Cf divLib(Cf x, Cf y)
{
  return libraryQuotient(x, y);
}
// The scaled quotient of x by y.
inline Cf divScaled(Cf x, Cf y)
{
  return scaledQuotient(x, y);
}

// Sum: both parts added; a real operand beside a complex one leaves the imaginary part as it is.
struct AddElem {
  // Its scalar rows join the operation before them (ops/scalar_join.h).
  static constexpr uint32_t joinKind = 1;
  static float f(float a, float b) { return a + b; }
  static Cf f(float a, Cf b) { return {a + b.real(), b.imag()}; }
  static Cf f(Cf a, float b) { return {a.real() + b, a.imag()}; }
  static Cf f(Cf a, Cf b) { return {a.real() + b.real(), a.imag() + b.imag()}; }
  template <class R, class A, class B>
  static void g(R dr, R, A, B, A &da, B &db)
  {
    da += shareFor<A>(dr);
    db += shareFor<B>(dr);
  }
};

// Difference: a real left operand with a complex right one gives the right's imaginary part negated.
struct SubElem {
  static constexpr uint32_t joinKind = 2;
  static float f(float a, float b) { return a - b; }
  static Cf f(float a, Cf b) { return {a - b.real(), neg(b.imag())}; }
  static Cf f(Cf a, float b) { return {a.real() - b, a.imag()}; }
  static Cf f(Cf a, Cf b) { return {a.real() - b.real(), a.imag() - b.imag()}; }
  template <class R, class A, class B>
  static void g(R dr, R, A, B, A &da, B &db)
  {
    da += shareFor<A>(dr);
    db -= shareFor<B>(dr);
  }
};

// Element-wise product; complex products by the plain formula.
struct MulElem {
  static float f(float a, float b) { return a * b; }
  static Cf f(float a, Cf b) { return {a * b.real(), a * b.imag()}; }
  static Cf f(Cf a, float b) { return {a.real() * b, a.imag() * b}; }
  static Cf f(Cf a, Cf b) { return mulPlain(a, b); }
  static void g(float dr, float, float a, float b, float &da, float &db)
  {
    da += dr * b;
    db += a * dr;
  }
  static void g(Cf dr, Cf, float a, Cf b, float &da, Cf &db)
  {
    da += dr.real() * b.real() - dr.imag() * b.imag();
    db += Cf{a * dr.real(), a * dr.imag()};
  }
  static void g(Cf dr, Cf, Cf a, float b, Cf &da, float &db)
  {
    da += Cf{b * dr.real(), b * dr.imag()};
    db += a.real() * dr.real() - a.imag() * dr.imag();
  }
  static void g(Cf dr, Cf, Cf a, Cf b, Cf &da, Cf &db)
  {
    da += mulPlain(dr, b);
    db += mulPlain(a, dr);
  }
};

// True real division, element by element (and a vector or matrix over one scalar).
struct DivRealElem {
  static float f(float a, float b) { return a / b; }
  static void g(float dr, float, float a, float b, float &da, float &db)
  {
    da += dr / b;
    db -= (dr * a) / (b * b);
  }
};

// A real matrix over one scalar by the scalar's reciprocal: bcast turns the divisor into 1 / b once per
// lane, f multiplies by it. The gradient is that of the true division.
struct DivRecipElem {
  static float bcast(float b) { return 1.0f / b; }
  static float f(float a, float inv) { return a * inv; }
  static void g(float dr, float r, float a, float b, float &da, float &db) { DivRealElem::g(dr, r, a, b, da, db); }
};

// Quotients through the library: a real over a complex divisor, a complex over a real one (both parts
// divided), and the complex pair.
struct DivLibElem {
  static Cf f(float a, Cf b) { return divLib({a, 0.0f}, b); }
  static Cf f(Cf a, float b) { return {a.real() / b, a.imag() / b}; }
  static Cf f(Cf a, Cf b) { return divLib(a, b); }
  static void g(Cf dr, Cf, float a, Cf b, float &da, Cf &db)
  {
    da += divLib(dr, b).real();
    db -= divLib(Cf{dr.real() * a, dr.imag() * a}, mulLib(b, b));
  }
  static void g(Cf dr, Cf, Cf a, float b, Cf &da, float &db)
  {
    da += Cf{dr.real() / b, dr.imag() / b};
    db -= mulLib(dr, a).real() / (b * b);
  }
  static void g(Cf dr, Cf, Cf a, Cf b, Cf &da, Cf &db)
  {
    da += divLib(dr, b);
    db -= divLib(mulLib(dr, a), mulLib(b, b));
  }
};

// The complex pair by the scaled quotient, products formed with one fused multiply-add.
struct DivScaledElem {
  static Cf f(Cf a, Cf b) { return divScaled(a, b); }
  static void g(Cf dr, Cf, Cf a, Cf b, Cf &da, Cf &db)
  {
    da += divScaled(dr, b);
    db -= divScaled(mulFused(dr, a), mulFused(b, b));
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
  static Cf f(Cf a) { return neg(a); }
  template <class T>
  static void g(T dr, T, T, T &da)
  {
    da -= dr;
  }
};

} // namespace arith
