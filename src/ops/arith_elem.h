#pragma once
// Per-element arithmetic of the element-wise operators (+ - / .+ .- .* ./ and unary minus), and the
// lane loops that apply one element function to pad memory for a batch of 1, 4 or 8 lanes.
//
// An element operation is a struct of static functions:
//   f(a, b) -> r                       the value of one element (float or Cx operands and result)
//   g(gr, a, b, float *ga, float *gb)  adds this element's share of the result's gradient gr into the
//                                      operands' gradients, ga first, then gb
// Gradients carry no conjugate: a complex operand's gradient grows by gr times the derivative, a real
// operand of a complex result by the real part of that product.
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ops/complex_quotient.h"

namespace arith {

// One complex element as it lies in value memory: real part, then imaginary part.
struct Cx {
  float re, im;
};

// IEEE negation: the sign bit flipped, NaNs and zeros included.
inline float neg(float x)
{
  return std::bit_cast<float>(std::bit_cast<uint32_t>(x) ^ 0x80000000u);
}
// Both parts negated by their sign bits.
inline Cx neg(Cx x)
{
  return {neg(x.re), neg(x.im)};
}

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

// Element k of a value of n floats per element.
template <class T>
inline T load(float const *p, uint32_t k)
{
  if constexpr (std::is_same_v<T, float>) return p[k];
  else return {p[2 * k], p[2 * k + 1]};
}
// Writes element k.
inline void store(float *p, uint32_t k, float v)
{
  p[k] = v;
}
inline void store(float *p, uint32_t k, Cx v)
{
  p[2 * k] = v.re;
  p[2 * k + 1] = v.im;
}
// Address of element k of a value whose elements are T.
template <class T>
inline float *elemPtr(float *p, uint32_t k)
{
  return p + (std::is_same_v<T, float> ? k : 2 * k);
}
// *p += v for a real or complex element; a complex v added into a real element gives its real part.
inline void addTo(float *p, float v)
{
  p[0] += v;
}
inline void addTo(float *p, Cx v)
{
  p[0] += v.re;
  p[1] += v.im;
}
// *p -= v, as addTo.
inline void subFrom(float *p, float v)
{
  p[0] -= v;
}
inline void subFrom(float *p, Cx v)
{
  p[0] -= v.re;
  p[1] -= v.im;
}
// The real part of a gradient share meant for a real operand.
inline float realPart(float v)
{
  return v;
}
inline float realPart(Cx v)
{
  return v.re;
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

// Operations whose divisor goes through bcast once per lane.
template <class Op>
concept HasBcast = requires(float b) { Op::bcast(b); };
// Operations whose last element of an odd count is done by Op::Tail.
template <class Op>
concept HasTail = requires { typename Op::Tail; };

// One value's lanes: lane 0's first float and the bytes from one lane to the next.
struct Lanes {
  char *base = nullptr;
  uint32_t stride = 0;
  // Lane i's first float.
  float *lane(int i) const { return reinterpret_cast<float *>(base + size_t(i) * stride); }
};

// Floats of one element of T.
template <class T>
inline constexpr uint32_t floatsOf = std::is_same_v<T, float> ? 1 : 2;

// One element of a binary operation over one lane: k of n, b's element kb.
template <class Op, class TA, class TB>
inline auto binElem(float const *ap, float const *bp, uint32_t k, uint32_t kb, uint32_t n)
{
  if constexpr (HasTail<Op>) {
    if ((n & 1) && k == n - 1) return Op::Tail::f(load<TA>(ap, k), load<TB>(bp, kb));
  }
  return Op::f(load<TA>(ap, k), load<TB>(bp, kb));
}

// Forward over every lane of the width, one element per lane, whatever the active count.
template <class Op, class TR, class TA, class TB, int N>
inline void fwdScalarLanes(float *__restrict r, float const *a, float const *b)
{
  for (int i = 0; i < N; i++)
    store(r + i * floatsOf<TR>, 0, Op::f(load<TA>(a + i * floatsOf<TA>, 0), load<TB>(b + i * floatsOf<TB>, 0)));
}

// One lane's n elements (NE when fixed) of r = Op(a, b); the result never overlaps the operands.
template <class Op, class TR, class TA, class TB, uint32_t NE, bool Bcast>
inline void laneElems(float *__restrict rp, float const *__restrict ap, float const *__restrict bp, uint32_t n)
{
  uint32_t const ne = NE ? NE : n;
  if constexpr (Bcast) {
    float bv = bp[0];
    if constexpr (HasBcast<Op>) bv = Op::bcast(bv);
    for (uint32_t k = 0; k < ne; k++) store(rp, k, Op::f(load<TA>(ap, k), bv));
  }
  else {
    for (uint32_t k = 0; k < ne; k++) store(rp, k, binElem<Op, TA, TB>(ap, bp, k, k, ne));
  }
}

// Forward over n elements (NE when fixed) of each active lane; other lanes get n zero elements. With
// Bcast the divisor b is one scalar per lane.
template <class Op, class TR, class TA, class TB, int N, uint32_t NE, bool Bcast>
inline void fwdGatedLanes(Lanes r, Lanes a, Lanes b, uint32_t n, int nActive)
{
  uint32_t const ne = NE ? NE : n;
  int const active = nActive < 0 ? 0 : nActive > N ? N : nActive;
  for (int i = 0; i < active; i++) laneElems<Op, TR, TA, TB, NE, Bcast>(r.lane(i), a.lane(i), b.lane(i), ne);
  for (int i = active; i < N; i++) std::memset(r.lane(i), 0, size_t(ne) * sizeof(float) * floatsOf<TR>);
}

// Gradient over n elements (NE when fixed) of lanes below `lanes`: reads gr from the gradient pad and a, b
// from the value pad, adds into ga, then gb, element by element. With Bcast b and gb are one scalar per
// lane.
template <class Op, class TR, class TA, class TB, uint32_t NE, bool Bcast>
inline void gradLanes(Lanes gr, Lanes a, Lanes b, Lanes ga, Lanes gb, uint32_t n, int lanes)
{
  uint32_t const ne = NE ? NE : n;
  for (int i = 0; i < lanes; i++) {
    float const *grp = gr.lane(i);
    float const *ap = a.lane(i);
    float const *bp = b.lane(i);
    float *gap = ga.lane(i);
    float *gbp = gb.lane(i);
    for (uint32_t k = 0; k < ne; k++) {
      uint32_t kb = Bcast ? 0 : k;
      auto g = load<TR>(grp, k);
      auto av = load<TA>(ap, k);
      auto bv = load<TB>(bp, kb);
      if constexpr (HasTail<Op>) {
        if ((ne & 1) && k == ne - 1) {
          Op::Tail::g(g, av, bv, elemPtr<TA>(gap, k), elemPtr<TB>(gbp, kb));
          continue;
        }
      }
      Op::g(g, av, bv, elemPtr<TA>(gap, k), elemPtr<TB>(gbp, kb));
    }
  }
}

// Unary forward over every lane of the width, one element per lane.
template <class Op, class T, int N>
inline void fwdScalarLanes1(float *__restrict r, float const *a)
{
  for (int i = 0; i < N; i++) store(r + i * floatsOf<T>, 0, Op::f(load<T>(a + i * floatsOf<T>, 0)));
}

// One lane's n elements (NE when fixed) of r = Op(a).
template <class Op, class T, uint32_t NE>
inline void laneElems1(float *__restrict rp, float const *__restrict ap, uint32_t n)
{
  uint32_t const ne = NE ? NE : n;
  for (uint32_t k = 0; k < ne; k++) store(rp, k, Op::f(load<T>(ap, k)));
}

// Unary forward over n elements (NE when fixed) of each active lane; other lanes get n zero elements.
template <class Op, class T, int N, uint32_t NE>
inline void fwdGatedLanes1(Lanes r, Lanes a, uint32_t n, int nActive)
{
  uint32_t const ne = NE ? NE : n;
  int const active = nActive < 0 ? 0 : nActive > N ? N : nActive;
  for (int i = 0; i < active; i++) laneElems1<Op, T, NE>(r.lane(i), a.lane(i), ne);
  for (int i = active; i < N; i++) std::memset(r.lane(i), 0, size_t(ne) * sizeof(float) * floatsOf<T>);
}

// Unary gradient over n elements (NE when fixed) of lanes below `lanes`.
template <class Op, class T, uint32_t NE>
inline void gradLanes1(Lanes gr, Lanes a, Lanes ga, uint32_t n, int lanes)
{
  uint32_t const ne = NE ? NE : n;
  for (int i = 0; i < lanes; i++) {
    float const *grp = gr.lane(i);
    float const *ap = a.lane(i);
    float *gap = ga.lane(i);
    for (uint32_t k = 0; k < ne; k++) Op::g(load<T>(grp, k), load<T>(ap, k), elemPtr<T>(gap, k));
  }
}

// The fold of a binary operation over n elements of constants (Bcast: b is one scalar).
template <class Op, class TR, class TA, class TB, bool Bcast>
inline void foldElems(float *r, float const *a, float const *b, uint32_t n)
{
  Lanes rl{reinterpret_cast<char *>(r), 0}, al{reinterpret_cast<char *>(const_cast<float *>(a)), 0},
    bl{reinterpret_cast<char *>(const_cast<float *>(b)), 0};
  fwdGatedLanes<Op, TR, TA, TB, 1, 0, Bcast>(rl, al, bl, n, 1);
}

// The fold of a unary operation over n elements of a constant.
template <class Op, class T>
inline void foldElems1(float *r, float const *a, uint32_t n)
{
  for (uint32_t k = 0; k < n; k++) store(r, k, Op::f(load<T>(a, k)));
}

} // namespace arith
