#pragma once
// Per-lane arithmetic of products, scalings and dot products, shared by folds and kernels.
// Values are column-major floats; a complex element is two floats, the real part first.
// Gradient functions add into their outputs and never set them.
#include <cmath>
#include <complex>
#include <cstdint>
#include <xmmintrin.h>
#include <type_traits>

#include <Eigen/Core>

#include "ops/complex_elem.h"

namespace prod {


// The plain single-precision complex product (no special-value recovery).
inline Cf cmul(Cf x, Cf y)
{
  return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

// Element types a scaling or product may mix: float and complex float.
inline float mulAny(float x, float y) { return x * y; }
inline Cf mulAny(float x, Cf y) { return {x * y.real(), x * y.imag()}; }
inline Cf mulAny(Cf x, float y) { return {x.real() * y, x.imag() * y}; }
inline Cf mulAny(Cf x, Cf y) { return cmul(x, y); }

// Adds v into an accumulator of the same or of real type (a real one takes the real part).
inline void addInto(float &acc, float v) { acc += v; }
inline void addInto(float &acc, Cf v) { acc += v.real(); }
inline void addInto(Cf &acc, Cf v) { acc += v; }

// r = a * b for scalars of any mix of F and CF.
template <typename A, typename B>
inline auto scalarMul(A a, B b)
{
  return mulAny(a, b);
}

// Gradient of r = a * b: ga += g * b (its real part for a real a), then gb += g * a likewise.
template <typename A, typename B, typename G>
inline void scalarMulGrad(G g, A a, B b, A &ga, B &gb)
{
  addInto(ga, mulAny(g, b));
  addInto(gb, mulAny(g, a));
}

// A scalar times a scalar, any mix of F and CF, as an element function of the scalar lane shape, by the
// products' own arithmetic (the plain complex product); each operand's gradient share is summed from
// zero, then added into its gradient.
struct ScalarProd {
  // Its scalar rows join the operation before them (ops/scalar_join.h).
  static constexpr uint32_t joinKind = 3;
  template <class A, class B>
  static auto f(A a, B b)
  {
    return scalarMul(a, b);
  }
  template <class R, class A, class B>
  static void g(R dr, R, A a, B b, A &da, B &db)
  {
    A sa{};
    B sb{};
    scalarMulGrad(dr, a, b, sa, sb);
    da += sa;
    db += sb;
  }
};

// r[k] = s * m[k] for n elements.
template <typename S, typename M, typename R>
inline void scaleElems(R *r, S s, M const *m, uint32_t n)
{
  for (uint32_t k = 0; k < n; k++) r[k] = mulAny(s, m[k]);
}

// r[k] = s * m[k] (ScalarLeft) or m[k] * s for a fixed count N of floats, four at a time (each product
// as the one-at-a-time one, operands in the same order).
template <uint32_t N, bool ScalarLeft>
inline void scaleFloats(float *r, float s, float const *m)
{
  __m128 const sv = _mm_set1_ps(s);
  uint32_t k = 0;
  for (; k + 4 <= N; k += 4) {
    __m128 const mv = _mm_loadu_ps(m + k);
    _mm_storeu_ps(r + k, ScalarLeft ? _mm_mul_ps(sv, mv) : _mm_mul_ps(mv, sv));
  }
  for (; k < N; k++) r[k] = ScalarLeft ? s * m[k] : m[k] * s;
}

// r[k] = m[k] * s for n elements.
template <typename M, typename S, typename R>
inline void scaleElemsRight(R *r, M const *m, S s, uint32_t n)
{
  for (uint32_t k = 0; k < n; k++) r[k] = mulAny(m[k], s);
}

// Gradient of r[k] = s * m[k]: gs += sum of g[k] * m[k] (real part for a real s), then gm[k] += s * g[k]
// (real part for a real m).
template <typename S, typename M, typename G>
inline void scaleElemsGrad(G const *g, S s, M const *m, S &gs, M *gm, uint32_t n)
{
  decltype(mulAny(g[0], m[0])) sum{};
  for (uint32_t k = 0; k < n; k++) sum += mulAny(g[k], m[k]);
  addInto(gs, sum);
  for (uint32_t k = 0; k < n; k++) addInto(gm[k], mulAny(s, g[k]));
}

// Gradient of r[k] = m[k] * s: gm[k] += g[k] * s first, then gs += sum of g[k] * m[k].
template <typename M, typename S, typename G>
inline void scaleElemsRightGrad(G const *g, M const *m, S s, M *gm, S &gs, uint32_t n)
{
  for (uint32_t k = 0; k < n; k++) addInto(gm[k], mulAny(g[k], s));
  decltype(mulAny(g[0], m[0])) sum{};
  for (uint32_t k = 0; k < n; k++) sum += mulAny(g[k], m[k]);
  addInto(gs, sum);
}

// Dot product of two real vectors of fixed length N (2 to 4), summed in the documented order.
template <int N>
inline float dotFixed(float const *a, float const *b)
{
  static_assert(N >= 2 && N <= 4);
  if constexpr (N == 2) {
    return a[0] * b[0] + a[1] * b[1];
  } else if constexpr (N == 3) {
    float s = a[0] * b[0] + a[1] * b[1];
    return std::fma(a[2], b[2], s);
  } else {
    return (a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3]);
  }
}

// Gradient of a real dot product of n elements: ga += g * b, then gb += g * a.
inline void dotRealGrad(float g, float const *a, float const *b, float *ga, float *gb, uint32_t n)
{
  for (uint32_t k = 0; k < n; k++) ga[k] += g * b[k];
  for (uint32_t k = 0; k < n; k++) gb[k] += g * a[k];
}

// Dot product of two real vectors of n elements (Eigen's summation order).
inline float dotReal(float const *a, float const *b, uint32_t n)
{
  using V = Eigen::Map<Eigen::VectorXf const, Eigen::Aligned16>;
  return V(a, n).dot(V(b, n));
}

// Sum of conj(a[k]) * b[k] over n complex elements (the left operand conjugated).
inline Cf dotComplex(Cf const *a, Cf const *b, uint32_t n)
{
  using V = Eigen::Map<Eigen::VectorXcf const, Eigen::Aligned16>;
  return V(a, n).dot(V(b, n));
}

// Gradient of r = sum conj(a[k]) * b[k]: ga[k] += conj(g * b[k]), then gb[k] += g * conj(a[k]).
// With a complex gradient meaning dL/dRe - i dL/dIm, these are the exact derivatives of the value.
inline void dotComplexGrad(Cf g, Cf const *a, Cf const *b, Cf *ga, Cf *gb, uint32_t n)
{
  for (uint32_t k = 0; k < n; k++) ga[k] += std::conj(cmul(g, b[k]));
  for (uint32_t k = 0; k < n; k++) gb[k] += cmul(g, std::conj(a[k]));
}

// r = A * v for an N x N matrix A: v[0] times column 0, plus v[1] times column 1, and so on, as
// Eigen's fixed-size product over the lane memory computes it.
template <int N>
inline void matVecFixed(float *r, float const *A, float const *v)
{
  using M = Eigen::Matrix<float, N, N>;
  using V = Eigen::Matrix<float, N, 1>;
  Eigen::Map<V>(r).noalias() = Eigen::Map<M const>(A) * Eigen::Map<V const>(v);
}

// Gradient of r = A * v: gA += g * v^T, then gv += A^T * g.
template <int N>
inline void matVecFixedGrad(float const *g, float const *A, float const *v, float *gA, float *gv)
{
  for (int j = 0; j < N; j++)
    for (int i = 0; i < N; i++) gA[j * N + i] += g[i] * v[j];
  for (int j = 0; j < N; j++) {
    float s = A[j * N] * g[0];
    for (int i = 1; i < N; i++) s = s + A[j * N + i] * g[i];
    gv[j] += s;
  }
}

// r = A * B for N x N matrices: column j of r is A times column j of B (Eigen's fixed-size product).
template <int N>
inline void matMatFixed(float *r, float const *A, float const *B)
{
  using M = Eigen::Matrix<float, N, N>;
  Eigen::Map<M>(r).noalias() = Eigen::Map<M const>(A) * Eigen::Map<M const>(B);
}

// Gradient of r = A * B: gA += G * B^T, then gB += A^T * G.
template <int N>
inline void matMatFixedGrad(float const *G, float const *A, float const *B, float *gA, float *gB)
{
  for (int j = 0; j < N; j++)
    for (int i = 0; i < N; i++) {
      float s = G[i] * B[j];
      for (int k = 1; k < N; k++) s = s + G[k * N + i] * B[k * N + j];
      gA[j * N + i] += s;
    }
  for (int j = 0; j < N; j++)
    for (int i = 0; i < N; i++) {
      float s = A[i * N] * G[j * N];
      for (int k = 1; k < N; k++) s = s + A[i * N + k] * G[j * N + k];
      gB[j * N + i] += s;
    }
}

// Column-major maps of run-time size over 16-byte-aligned lane memory.
template <typename T>
using DynMap = Eigen::Map<Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>, Eigen::Aligned16>;
template <typename T>
using DynRdMap = Eigen::Map<Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic> const, Eigen::Aligned16>;

// C = A * B with A of ar x ac and B of ac x bc, any mix of real and complex elements.
template <typename TA, typename TB, typename TC>
inline void matMatDyn(TC *c, TA const *a, TB const *b, uint32_t ar, uint32_t ac, uint32_t bc)
{
  DynMap<TC>(c, ar, bc).noalias() = DynRdMap<TA>(a, ar, ac) * DynRdMap<TB>(b, ac, bc);
}

// Adds the real part of a product (or the product itself) into a map of the same size.
template <typename Dst, typename Src>
inline void addProduct(Dst &&dst, Src const &src)
{
  using DS = typename std::decay_t<Dst>::Scalar;
  using SS = typename Src::Scalar;
  if constexpr (std::is_same_v<DS, float> && !std::is_same_v<SS, float>) {
    dst += src.eval().real();
  } else {
    dst.noalias() += src;
  }
}

// Gradient of C = A * B: gA += G * B^T (its real part for a real A), then gB += A^T * G likewise.
template <typename TA, typename TB, typename TC>
inline void matMatDynGrad(TC const *g, TA const *a, TB const *b, TA *ga, TB *gb, uint32_t ar, uint32_t ac,
                          uint32_t bc)
{
  DynRdMap<TC> G(g, ar, bc);
  DynRdMap<TA> A(a, ar, ac);
  DynRdMap<TB> B(b, ac, bc);
  addProduct(DynMap<TA>(ga, ar, ac), G * B.transpose());
  addProduct(DynMap<TB>(gb, ac, bc), A.transpose() * G);
}

} // namespace prod
