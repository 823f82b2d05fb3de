// Least squares by the LU decomposition with full pivoting.
#include "ops/matrix_solvers.h"

namespace solveops {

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

namespace {

struct LuElem {
  void fwd(LaneRefs const &L) const
  {
    solveWith<Lu>(L, [](uint32_t m, uint32_t n) { return Lu(int(m), int(n)); });
  }
};

} // namespace

} // namespace solveops

using namespace solveops;

void appendSolveFullPivLu(CompileState &st, ValSuite const &r, ValSuite const *args)
{
  emitFwdWith<LanePolicy::activeZero, LuElem, 2>(st, LuElem{}, r, args);
}
