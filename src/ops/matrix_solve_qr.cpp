// Least squares by the Householder QR decomposition.
#include "ops/matrix_solvers.h"

namespace solveops {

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

namespace {

struct QrElem {
  void fwd(LaneRefs const &L) const
  {
    solveWith<Qr>(L, [](uint32_t m, uint32_t n) { return Qr(int(m), int(n)); });
  }
};

} // namespace

} // namespace solveops

using namespace solveops;

void appendSolveHouseholderQr(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  emitFwdWith<LanePolicy::activeZero, QrElem, 2>(st, QrElem{}, r, args);
}
