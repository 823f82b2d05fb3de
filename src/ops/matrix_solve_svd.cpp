// Least squares by the Jacobi and the divide and conquer SVD.
#include "ops/matrix_solvers.h"

namespace solveops {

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

namespace {

struct JacobiElem {
  void fwd(LaneRefs const &L) const { solveWith<Jacobi>(L, makeJacobi); }
};

struct BdcElem {
  void fwd(LaneRefs const &L) const
  {
    // Below bdcJacobiCols columns the divide and conquer SVD is the Jacobi SVD with thin U and V
    // (it computes one of those on every call); the kept one gives the same values without allocating.
    if (L.at[0].cols() < bdcJacobiCols) {
      solveWith<Jacobi>(L, makeJacobi);
      return;
    }
    solveWith<Bdc>(L, [](uint32_t m, uint32_t n) { return Bdc(int(m), int(n), Eigen::ComputeThinU | Eigen::ComputeThinV); });
  }
};

} // namespace

} // namespace solveops

using namespace solveops;

void appendSolveJacobiSvd(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  emitFwdWith<LanePolicy::activeZero, JacobiElem, 2>(st, JacobiElem{}, r, args);
}

void appendSolveBdcSvd(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  emitFwdWith<LanePolicy::activeZero, BdcElem, 2>(st, BdcElem{}, r, args);
}
