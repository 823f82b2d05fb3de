#pragma once
// What the files of the least-squares solves share: the kept per-thread solvers and the lane loop.
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include <Eigen/Dense>
#include <Eigen/SVD>

#include "ops/matrix_kernels.h"
#include "ops/matrix_solve.h"

namespace solveops {

using namespace matops;
using Eigen::MatrixXf;
using Eigen::VectorXf;

// One decomposition of its size with its work vectors, kept per thread and reused from step to
// step, so that a steady run does not allocate factors again.
template <typename D>
struct Solver {
  D dec;
  MatrixXf a;
  VectorXf b;
  VectorXf x;
  // Work vector of the hand-written solves (the rank of an SVD, or all of b for QR).
  VectorXf t;
  // Work vector over the unknowns (the complete orthogonal decomposition's y).
  VectorXf y;
  Solver(uint32_t m, uint32_t n, D init) : dec(std::move(init)), a(m, n), b(m), x(n), t(m), y(n) {}
};

// x from a decomposition, through the solver's own vectors. Every method is solved by hand below so
// that no temporary is allocated; this default is the decomposition's own solve.
template <typename D>
void solveInto(Solver<D> &s)
{
  s.x.noalias() = s.dec.solve(s.b);
}

// x = V diag(1 / sigma) U^T b over the nonzero singular values, as the SVD's own solve does it.
template <typename Svd>
void svdSolve(Solver<Svd> &s)
{
  Eigen::Index r = s.dec.rank();
  auto t = s.t.head(r);
  t.noalias() = s.dec.matrixU().leftCols(r).adjoint() * s.b;
  t = s.dec.singularValues().head(r).asDiagonal().inverse() * t;
  s.x.noalias() = s.dec.matrixV().leftCols(r) * t;
}

// t = Q^T b for the first `count` Householder reflections stored below the diagonal of qr, one
// vector segment at a time (the sequence's own product allocates for a dynamic vector).
inline void applyQt(VectorXf &t, VectorXf const &b, MatrixXf const &qr, VectorXf const &hCoeffs, Eigen::Index count)
{
  t = b;
  Eigen::Matrix<float, 1, 1> work;
  for (Eigen::Index k = 0; k < count; k++) {
    Eigen::Index len = qr.rows() - k;
    t.tail(len).applyHouseholderOnTheLeft(qr.col(k).tail(len - 1), hCoeffs.coeff(k), work.data());
  }
}

template <typename D>
Solver<D> &solverFor(uint32_t m, uint32_t n, D (*make)(uint32_t, uint32_t))
{
  thread_local std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<Solver<D>>> cache;
  auto &p = cache[{m, n}];
  if (!p) p = std::make_unique<Solver<D>>(m, n, make(m, n));
  return *p;
}

template <typename D>
void solveWith(LaneRefs const &L, D (*make)(uint32_t, uint32_t))
{
  uint32_t m = L.at[0].rows(), n = L.at[0].cols();
  Solver<D> &s = solverFor<D>(m, n, make);
  memcpy(s.a.data(), L.f(0), size_t(m) * n * 4);
  memcpy(s.b.data(), L.f(1), size_t(m) * 4);
  s.dec.compute(s.a);
  solveInto(s);
  memcpy(L.rf(), s.x.data(), size_t(n) * 4);
}

using Jacobi = Eigen::JacobiSVD<MatrixXf, Eigen::ColPivHouseholderQRPreconditioner>;
using Bdc = Eigen::BDCSVD<MatrixXf>;
using Lu = Eigen::FullPivLU<MatrixXf>;
using Qr = Eigen::HouseholderQR<MatrixXf>;
using Cod = Eigen::CompleteOrthogonalDecomposition<MatrixXf>;

// The column count from which the divide and conquer SVD does its own bidiagonalisation (its default
// switch size); it allocates on every call from there.
constexpr uint32_t bdcJacobiCols = 16;

inline Jacobi makeJacobi(uint32_t m, uint32_t n) { return Jacobi(int(m), int(n), Eigen::ComputeThinU | Eigen::ComputeThinV); }

} // namespace solveops
