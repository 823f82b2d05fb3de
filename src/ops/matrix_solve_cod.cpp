// Least squares by the complete orthogonal decomposition.
#include "ops/matrix_solvers.h"

namespace solveops {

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

namespace {

struct CodElem {
  void fwd(LaneRefs const &L) const
  {
    solveWith<Cod>(L, [](uint32_t m, uint32_t n) { return Cod(int(m), int(n)); });
  }
};

} // namespace

} // namespace solveops

using namespace solveops;

void appendSolveCod(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  emitFwdWith<LanePolicy::activeZero, CodElem, 2>(st, CodElem{}, r, args);
}
