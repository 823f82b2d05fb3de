// Least-squares solves A x = b per lane by one of five decompositions.
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include <Eigen/Dense>
#include <Eigen/SVD>

#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/matrix_kernels.h"

namespace {

using namespace matops;
using Eigen::MatrixXf;
using Eigen::VectorXf;

enum class Method { jacobiSvd, bdcSvd, fullPivLu, householderQr, cod };

std::optional<Method> methodByName(char const *s)
{
  if (!s) return std::nullopt;
  std::string_view n(s);
  if (n == "jacobi_svd") return Method::jacobiSvd;
  if (n == "bdc_svd") return Method::bdcSvd;
  if (n == "full_piv_lu") return Method::fullPivLu;
  if (n == "householder_qr") return Method::householderQr;
  if (n == "cod") return Method::cod;
  return std::nullopt;
}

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

template <>
void solveInto(Solver<Eigen::JacobiSVD<MatrixXf, Eigen::ColPivHouseholderQRPreconditioner>> &s)
{
  svdSolve(s);
}

template <>
void solveInto(Solver<Eigen::BDCSVD<MatrixXf>> &s)
{
  svdSolve(s);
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

// Q^T b by the Householder reflections in place, then the triangular solve of the top rows.
template <>
void solveInto(Solver<Eigen::HouseholderQR<MatrixXf>> &s)
{
  Eigen::Index n = s.a.cols(), rank = std::min(s.a.rows(), s.a.cols());
  auto const &qr = s.dec.matrixQR();
  applyQt(s.t, s.b, qr, s.dec.hCoeffs(), rank);
  s.x.head(rank) = s.t.head(rank);
  s.x.tail(n - rank).setZero();
  qr.topLeftCorner(rank, rank).template triangularView<Eigen::Upper>().solveInPlace(s.x.head(rank));
}

// P b, the unit lower then the upper triangular solve over the nonzero pivots, and x = Q c with zeros
// for the other unknowns, as the decomposition's own solve, in the solver's vectors. The rows of c
// below the square part are not read again, so they are not updated.
template <>
void solveInto(Solver<Eigen::FullPivLU<MatrixXf>> &s)
{
  Eigen::Index rows = s.a.rows(), cols = s.a.cols(), rank = s.dec.rank(), small = std::min(rows, cols);
  if (rank == 0) {
    s.x.setZero();
    return;
  }
  auto const &lu = s.dec.matrixLU();
  s.t.noalias() = s.dec.permutationP() * s.b;
  lu.topLeftCorner(small, small).template triangularView<Eigen::UnitLower>().solveInPlace(s.t.head(small));
  lu.topLeftCorner(rank, rank).template triangularView<Eigen::Upper>().solveInPlace(s.t.head(rank));
  auto const &q = s.dec.permutationQ().indices();
  for (Eigen::Index i = 0; i < rank; i++) s.x(q(i)) = s.t(i);
  for (Eigen::Index i = rank; i < cols; i++) s.x(q(i)) = 0.0f;
}

// The complete orthogonal decomposition's solve in the solver's vectors: c = Q^T b, T z = c over the
// rank, y = Z^T [z; 0], x = P y.
template <>
void solveInto(Solver<Eigen::CompleteOrthogonalDecomposition<MatrixXf>> &s)
{
  Eigen::Index cols = s.a.cols(), rank = s.dec.rank();
  if (rank == 0) {
    s.x.setZero();
    return;
  }
  applyQt(s.t, s.b, s.dec.matrixQTZ(), s.dec.hCoeffs(), rank);
  auto &y = s.y;
  y.head(rank) = s.t.head(rank);
  s.dec.matrixT().topLeftCorner(rank, rank).template triangularView<Eigen::Upper>().solveInPlace(y.head(rank));
  if (rank < cols) {
    y.tail(cols - rank).setZero();
    auto const &qtz = s.dec.matrixQTZ();
    float work;
    for (Eigen::Index k = 0; k < rank; k++) {
      if (k != rank - 1) std::swap(y(k), y(rank - 1));
      y.segment(rank - 1, cols - rank + 1)
        .applyHouseholderOnTheLeft(qtz.row(k).tail(cols - rank).adjoint(), s.dec.zCoeffs()(k), &work);
      if (k != rank - 1) std::swap(y(k), y(rank - 1));
    }
  }
  s.x.noalias() = s.dec.colsPermutation() * y;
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

Jacobi makeJacobi(uint32_t m, uint32_t n) { return Jacobi(int(m), int(n), Eigen::ComputeThinU | Eigen::ComputeThinV); }

template <Method M>
struct SolveElem {
  void fwd(LaneRefs const &L) const
  {
    if constexpr (M == Method::jacobiSvd) {
      solveWith<Jacobi>(L, makeJacobi);
    }
    else if constexpr (M == Method::bdcSvd) {
      // Below bdcJacobiCols columns the divide and conquer SVD is the Jacobi SVD with thin U and V
      // (it computes one of those on every call); the kept one gives the same values without allocating.
      if (L.at[0].cols() < bdcJacobiCols) {
        solveWith<Jacobi>(L, makeJacobi);
        return;
      }
      solveWith<Bdc>(L, [](uint32_t m, uint32_t n) { return Bdc(int(m), int(n), Eigen::ComputeThinU | Eigen::ComputeThinV); });
    }
    else if constexpr (M == Method::fullPivLu) {
      solveWith<Lu>(L, [](uint32_t m, uint32_t n) { return Lu(int(m), int(n)); });
    }
    else if constexpr (M == Method::householderQr) {
      solveWith<Qr>(L, [](uint32_t m, uint32_t n) { return Qr(int(m), int(n)); });
    }
    else {
      solveWith<Cod>(L, [](uint32_t m, uint32_t n) { return Cod(int(m), int(n)); });
    }
  }
};

template <Method M>
void appendSolve(CompiledSheet &cs, ValSuite const &r, ValSuite const *args)
{
  emitFwdWith<LanePolicy::activeZero, SolveElem<M>, 2>(cs, SolveElem<M>{}, r, args);
}

} // namespace

TypeTag CellTypeAnalyzer::eval_solve(AstNode *node)
{
  TypeTag a = node->nch > 0 ? eval(node->ch[0]) : typeUndef;
  TypeTag b = node->nch > 1 ? eval(node->ch[1]) : typeUndef;
  if (!a.isMat() || !b.isVec()) return setError();
  return typeVec(a.cols());
}

ValSuite NodeEmitter::emit_solve()
{
  std::optional<Method> m = methodByName(node ? node->data.s : nullptr);
  if (!m) return setInvalidArgs();
  if (!matchArgs({typeAnyMat, typeAnyVec}, false, ValScope::pad)) return setInvalidArgs();
  if (args[0].type.rows() != args[1].type.rows()) return setInvalidArgs();
  ValSuite r = allocResult(typeVec(args[0].type.cols()), ValScope::pad);
  if (r.type.isError()) return r;
  switch (*m) {
    case Method::jacobiSvd: appendSolve<Method::jacobiSvd>(*cs, r, args.data()); break;
    case Method::bdcSvd: appendSolve<Method::bdcSvd>(*cs, r, args.data()); break;
    case Method::fullPivLu: appendSolve<Method::fullPivLu>(*cs, r, args.data()); break;
    case Method::householderQr: appendSolve<Method::householderQr>(*cs, r, args.data()); break;
    case Method::cod: appendSolve<Method::cod>(*cs, r, args.data()); break;
  }
  return r;
}

std::string AstHelp::help_solve(AstNode *)
{
  return "Usage:\n  solve.svd(A \u220a mat, b \u220a vec) -- return x, the least squares solution to Ax = b)\n"
         "  solve.jacobi_svd, solve.bdc_svd, solve.full_piv_lu, solve.householder_qr, solve.cod: other algorithms\n  ";
}
