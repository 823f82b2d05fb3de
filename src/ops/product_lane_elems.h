#pragma once
// Element functions of products over lane addresses (the whole-lane shape of kernel_shapes.h), shared by `*` and dot.
#include <complex>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ops/kernel_shapes.h"
#include "ops/product_elems.h"

namespace prodlane {

using kshape::GradRefs;
using kshape::laneConstRow;
using kshape::LaneRefs;
using kshape::lanePadRow;

// The lane stride of a real value of n floats.
constexpr uint32_t realStride(uint32_t n)
{
  return (4 * n + 15) & ~15u;
}


// Reads a scalar of element type T (float or complex float) from lane bytes.
template <typename T>
T loadScalar(uint8_t const *p)
{
  T v;
  memcpy(static_cast<void *>(&v), p, sizeof(T));
  return v;
}

// Writes a scalar of element type T into lane bytes.
template <typename T>
void storeScalar(uint8_t *p, T const &v)
{
  memcpy(p, static_cast<void const *>(&v), sizeof(T));
}

// Adds a scalar into lane bytes.
template <typename T>
void addScalar(uint8_t *p, T const &v)
{
  storeScalar<T>(p, loadScalar<T>(p) + v);
}

// A scalar S on the left or right of a matrix of elements M; N elements, 0 for the result's size.
// The lane stride of a matrix of n elements of type T (float or complex float).
template <typename T>
constexpr uint32_t elemStride(uint32_t n)
{
  return (uint32_t(sizeof(T)) * n + 15) & ~15u;
}

// The lane strides of a scale of fixed size N (result first), which give its lane loop constant steps;
// none for a run-time size.
template <typename S, typename M, uint32_t N, bool ScalarLeft>
struct ScaleStrides {
  using R = decltype(prod::mulAny(S{}, M{}));
  static constexpr uint32_t strides[3] = {elemStride<R>(N), ScalarLeft ? uint32_t(sizeof(S)) : elemStride<M>(N),
                                          ScalarLeft ? elemStride<M>(N) : uint32_t(sizeof(S))};
};
template <typename S, typename M, bool ScalarLeft>
struct ScaleStrides<S, M, 0, ScalarLeft> {};

template <typename S, typename M, uint32_t N, bool ScalarLeft>
struct Scale : ScaleStrides<S, M, N, ScalarLeft> {
  using R = decltype(prod::mulAny(S{}, M{}));
  static uint32_t count(TypeTag rt) { return N ? N : rt.nElem(); }
  void fwd(LaneRefs const &L) const
  {
    int si = ScalarLeft ? 0 : 1, mi = ScalarLeft ? 1 : 0;
    S s = loadScalar<S>(L.a[size_t(si)]);
    auto const *m = reinterpret_cast<M const *>(L.a[size_t(mi)]);
    auto *r = reinterpret_cast<R *>(L.r);
    if constexpr (N > 0 && std::is_same_v<S, float> && std::is_same_v<M, float>) prod::scaleFloats<N, ScalarLeft>(r, s, m);
    else if constexpr (ScalarLeft) prod::scaleElems(r, s, m, count(L.rt));
    else prod::scaleElemsRight(r, m, s, count(L.rt));
  }
  void grad(GradRefs const &G) const
  {
    int si = ScalarLeft ? 0 : 1, mi = ScalarLeft ? 1 : 0;
    S s = loadScalar<S>(G.a[size_t(si)]);
    auto const *m = reinterpret_cast<M const *>(G.a[size_t(mi)]);
    auto *gm = reinterpret_cast<M *>(G.ga[size_t(mi)]);
    auto const *g = reinterpret_cast<R const *>(G.gr);
    S gs{};
    if constexpr (ScalarLeft) {
      prod::scaleElemsGrad(g, s, m, gs, gm, count(G.rt));
      addScalar<S>(G.ga[0], gs);
    }
    else {
      // The matrix's gradient is added first; the scalar's is read afresh, as it may be the same value.
      prod::scaleElemsRightGrad(g, m, s, gm, gs, count(G.rt));
      addScalar<S>(G.ga[1], gs);
    }
  }
};

// The dot product of two real vectors of fixed length N.
template <int N>
struct DotFixedElem {
  static constexpr uint32_t strides[3] = {4, 16, 16};
  void fwd(LaneRefs const &L) const { storeScalar<float>(L.r, prod::dotFixed<N>(L.f(0), L.f(1))); }
  void grad(GradRefs const &G) const
  {
    prod::dotRealGrad(loadScalar<float>(G.gr), G.f(0), G.f(1), G.gaf(0), G.gaf(1), N);
  }
};

// An N x N matrix times a vector of N.
template <int N>
struct MatVecFixedElem {
  static constexpr uint32_t strides[3] = {16, realStride(N * N), 16};
  void fwd(LaneRefs const &L) const { prod::matVecFixed<N>(L.rf(), L.f(0), L.f(1)); }
  void grad(GradRefs const &G) const { prod::matVecFixedGrad<N>(G.gf(), G.f(0), G.f(1), G.gaf(0), G.gaf(1)); }
};

// Two N x N matrices.
template <int N>
struct MatMatFixedElem {
  static constexpr uint32_t strides[3] = {realStride(N * N), realStride(N * N), realStride(N * N)};
  void fwd(LaneRefs const &L) const { prod::matMatFixed<N>(L.rf(), L.f(0), L.f(1)); }
  void grad(GradRefs const &G) const { prod::matMatFixedGrad<N>(G.gf(), G.f(0), G.f(1), G.gaf(0), G.gaf(1)); }
};

// Matrices of run-time sizes, real or complex on either side.
template <typename TA, typename TB>
struct MatMatDynElem {
  using TC = decltype(prod::mulAny(TA{}, TB{}));
  void fwd(LaneRefs const &L) const
  {
    prod::matMatDyn(reinterpret_cast<TC *>(L.r), reinterpret_cast<TA const *>(L.a[0]),
                    reinterpret_cast<TB const *>(L.a[1]), L.at[0].rows(), L.at[0].cols(), L.at[1].cols());
  }
  void grad(GradRefs const &G) const
  {
    prod::matMatDynGrad(reinterpret_cast<TC const *>(G.gr), reinterpret_cast<TA const *>(G.a[0]),
                        reinterpret_cast<TB const *>(G.a[1]), reinterpret_cast<TA *>(G.ga[0]),
                        reinterpret_cast<TB *>(G.ga[1]), G.at[0].rows(), G.at[0].cols(), G.at[1].cols());
  }
};

// The dot product of two real vectors of run-time length.
struct DotRealDynElem {
  void fwd(LaneRefs const &L) const { storeScalar<float>(L.r, prod::dotReal(L.f(0), L.f(1), L.at[0].rows())); }
  void grad(GradRefs const &G) const
  {
    prod::dotRealGrad(loadScalar<float>(G.gr), G.f(0), G.f(1), G.gaf(0), G.gaf(1), G.at[0].rows());
  }
};

// The dot product of two complex vectors, the left one conjugated.
struct DotComplexDynElem {
  void fwd(LaneRefs const &L) const
  {
    storeScalar<Cf>(L.r, prod::dotComplex(reinterpret_cast<Cf const *>(L.a[0]), reinterpret_cast<Cf const *>(L.a[1]),
                                          L.at[0].rows()));
  }
  void grad(GradRefs const &G) const
  {
    prod::dotComplexGrad(loadScalar<Cf>(G.gr), reinterpret_cast<Cf const *>(G.a[0]),
                         reinterpret_cast<Cf const *>(G.a[1]), reinterpret_cast<Cf *>(G.ga[0]),
                         reinterpret_cast<Cf *>(G.ga[1]), G.at[0].rows());
  }
};

} // namespace prodlane
