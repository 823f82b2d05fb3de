// Outer products, transposes, determinants, inverses, and sums and products of all elements.
#include <complex>
#include <unordered_map>
#include <vector>

#include <Eigen/Dense>

#include "compiler/type_analyzer.h"
#include "formula/ast_help.h"
#include "ops/complex_elem.h"
#include "ops/matrix_kernels.h"
#include "ops/product_lane_elems.h"

namespace {

using namespace matops;
using prodlane::loadScalar;
using prodlane::storeScalar;

// ---- outerProduct -------------------------------------------------------------------------

// R(i, j) = a(i) b(j); N fixed, or the rows of a and b when 0.
template <int N>
struct OuterElem {
  // Elements are stored by columns, so (i, j) is at i + na * j. With a = (1, 2) and b = (3, 4), r
  // becomes 3, 6, 4, 8.
  void fwd(LaneRefs const &L) const
  {
    uint32_t na = N ? uint32_t(N) : L.at[0].rows(), nb = N ? uint32_t(N) : L.at[1].rows();
    float const *a = L.f(0), *b = L.f(1);
    float *r = L.rf();
    for (uint32_t j = 0; j < nb; j++) {
      for (uint32_t i = 0; i < na; i++) r[i + na * j] = a[i] * b[j];
    }
  }
  // Each operand's gradient is the result gradient summed against the other operand: ga(i) takes
  // g(i, j) b(j) over j, gb(j) takes g(i, j) a(i) over i. Both loops read only values and g, so
  // their order does not matter, and both add to what other uses of the operand have left there.
  void grad(GradRefs const &G) const
  {
    uint32_t na = N ? uint32_t(N) : G.at[0].rows(), nb = N ? uint32_t(N) : G.at[1].rows();
    float const *g = G.gf(), *a = G.f(0), *b = G.f(1);
    float *ga = G.gaf(0);
    for (uint32_t i = 0; i < na; i++) {
      float s = 0.0f;
      for (uint32_t j = 0; j < nb; j++) s += g[i + na * j] * b[j];
      ga[i] += s;
    }
    float *gb = G.gaf(1);
    for (uint32_t j = 0; j < nb; j++) {
      float s = 0.0f;
      for (uint32_t i = 0; i < na; i++) s += g[i + na * j] * a[i];
      gb[j] += s;
    }
  }
};

// outerType looks only at the row counts, so an argument with more than one column has to be
// turned away here, or its other columns would be dropped silently.
bool bothColumns(std::span<ValSuite const> a) { return a[0].type.cols() == 1 && a[1].type.cols() == 1; }
TypeTag outerType(std::span<ValSuite const> a) { return typeMat(a[0].type.rows(), a[1].type.rows()); }

// The fixed sizes come first and the run-time sized row last, which also takes mixed lengths such
// as 2 and 3. There the result type comes from outerType, not from the typeF in the row. The flag
// true goes with elements that have a grad method.
std::vector<SigRow> mkOuterRows()
{
  std::vector<SigRow> rows;
  addConstRow<OuterElem<2>, 2>(rows, {typeVec2, typeVec2}, typeMat2);
  addPadRow<OuterElem<2>, 2, true>(rows, {typeVec2, typeVec2}, typeMat2);
  addConstRow<OuterElem<3>, 2>(rows, {typeVec3, typeVec3}, typeMat3);
  addPadRow<OuterElem<3>, 2, true>(rows, {typeVec3, typeVec3}, typeMat3);
  addConstRow<OuterElem<4>, 2>(rows, {typeVec4, typeVec4}, typeMat4);
  addPadRow<OuterElem<4>, 2, true>(rows, {typeVec4, typeVec4}, typeMat4);
  addPadRow<OuterElem<0>, 2, true>(rows, {typeAnyMat, typeAnyMat}, typeF, bothColumns, outerType);
  return rows;
}

// ---- transpose ----------------------------------------------------------------------------

template <int N>
struct TransposeElem {
  // The __restrict pointers promise that input and result do not overlap; transposing in place
  // would overwrite elements still to be read. For a 2 x 3 input, m(0, 1) is read at index 0 + 2 *
  // 1 = 2 and written at 1 + 3 * 0 = 1.
  void fwd(LaneRefs const &L) const
  {
    uint32_t R = N ? uint32_t(N) : L.at[0].rows(), C = N ? uint32_t(N) : L.at[0].cols();
    float const *__restrict m = L.f(0);
    float *__restrict r = L.rf();
    // Result is C x R: result(j, i) = m(i, j).
    for (uint32_t i = 0; i < R; i++) {
      for (uint32_t j = 0; j < C; j++) r[j + C * i] = m[i + R * j];
    }
  }
  // The same index pairs as in fwd with the roles swapped: g has C rows and gm has R rows. It
  // adds, so gradient from other uses of m is kept.
  void grad(GradRefs const &G) const
  {
    uint32_t R = N ? uint32_t(N) : G.at[0].rows(), C = N ? uint32_t(N) : G.at[0].cols();
    float const *g = G.gf();
    float *gm = G.gaf(0);
    for (uint32_t j = 0; j < C; j++) {
      for (uint32_t i = 0; i < R; i++) gm[i + R * j] += g[j + C * i];
    }
  }
};

TypeTag transposedType(std::span<ValSuite const> a) { return typeMat(a[0].type.cols(), a[0].type.rows()); }

// The fixed elements use N for both dimensions and so serve square matrices only; a 2 x 3 input
// needs the last row, where transposedType swaps the sizes.
std::vector<SigRow> mkTransposeRows()
{
  std::vector<SigRow> rows;
  addPadRow<TransposeElem<2>, 1, true>(rows, {typeMat2}, typeMat2);
  addPadRow<TransposeElem<3>, 1, true>(rows, {typeMat3}, typeMat3);
  addPadRow<TransposeElem<4>, 1, true>(rows, {typeMat4}, typeMat4);
  addPadRow<TransposeElem<0>, 1, true>(rows, {typeAnyMat}, typeF, nullptr, transposedType);
  return rows;
}

// ---- determinant and inverse --------------------------------------------------------------

inline float at(float const *a, int n, int r, int c) { return a[r + n * c]; }

// The input is stored by columns: 1, 3, 2, 4 is the matrix with rows (1, 2) and (3, 4), and gives
// 1 * 4 - 3 * 2 = -2.
float det2(float const *a) { return at(a, 2, 0, 0) * at(a, 2, 1, 1) - at(a, 2, 1, 0) * at(a, 2, 0, 1); }

// Cofactor expansion along the first row, with signs +, -, +.
float det3(float const *a)
{
  auto m = [a](int r, int c) { return at(a, 3, r, c); };
  return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
         m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

// Expansion along the last column. d(r, s) is the 2 x 2 minor of rows r and s in the first two
// columns, and e0 to e3 are the 3 x 3 minors of the first three columns with that row left out.
// The six d values are computed once and shared by the four e values.
float det4(float const *a)
{
  auto m = [a](int r, int c) { return at(a, 4, r, c); };
  auto d = [&](int r, int s) { return m(r, 0) * m(s, 1) - m(s, 0) * m(r, 1); };
  float d01 = d(0, 1), d02 = d(0, 2), d03 = d(0, 3), d12 = d(1, 2), d13 = d(1, 3), d23 = d(2, 3);
  float e0 = m(1, 2) * d23 - m(2, 2) * d13 + m(3, 2) * d12;
  float e1 = m(0, 2) * d23 - m(2, 2) * d03 + m(3, 2) * d02;
  float e2 = m(0, 2) * d13 - m(1, 2) * d03 + m(3, 2) * d01;
  float e3 = m(0, 2) * d12 - m(1, 2) * d02 + m(2, 2) * d01;
  // The signs alternate down the last column, starting with minus at row 0. For the identity only
  // m(3, 3) * e3 = 1 * 1 remains.
  return (-m(0, 3) * e0 + m(1, 3) * e1) + (-m(2, 3) * e2 + m(3, 3) * e3);
}

template <int N>
struct DetFixedElem {
  void fwd(LaneRefs const &L) const
  {
    float const *a = L.f(0);
    // Every N other than 2 and 3 ends in det4, which reads 16 floats, so N has to be 2, 3 or 4.
    st(L.r, N == 2 ? det2(a) : N == 3 ? det3(a) : det4(a));
  }
};

// LU with partial pivoting, in a per-thread factorisation kept for each size (no allocation once a
// size has been seen on the thread).
struct DetDynElem {
  void fwd(LaneRefs const &L) const
  {
    // Only the row count is read; squareArg in the table guarantees that the column count is the
    // same.
    uint32_t n = L.at[0].rows();
    // The determinant of an empty matrix is 1, the empty product, and needs no factorisation.
    if (n == 0) {
      st(L.r, 1.0f);
      return;
    }
    thread_local std::unordered_map<uint32_t, Eigen::PartialPivLU<Eigen::MatrixXf>> lus;
    auto it = lus.find(n);
    if (it == lus.end()) it = lus.emplace(n, Eigen::PartialPivLU<Eigen::MatrixXf>(int(n))).first;
    // The map reads the lane's floats in place and compute() replaces the factors of the previous
    // matrix of this size, so the determinant has to be read before the next compute().
    it->second.compute(Eigen::Map<Eigen::MatrixXf const>(L.f(0), n, n));
    st(L.r, it->second.determinant());
  }
};

// The run-time sized determinant reads a square matrix only.
bool squareArg(std::span<ValSuite const> a) { return a[0].type.rows() == a[0].type.cols(); }

// The fixed sizes stand before the run-time sized rows, so 2 x 2 to 4 x 4 use the closed formulas.
// The flag is false because neither element has a grad method.
std::vector<SigRow> mkDetRows()
{
  std::vector<SigRow> rows;
  addConstRow<DetFixedElem<2>, 1>(rows, {typeMat2}, typeF);
  addPadRow<DetFixedElem<2>, 1, false>(rows, {typeMat2}, typeF);
  addConstRow<DetFixedElem<3>, 1>(rows, {typeMat3}, typeF);
  addPadRow<DetFixedElem<3>, 1, false>(rows, {typeMat3}, typeF);
  addConstRow<DetFixedElem<4>, 1>(rows, {typeMat4}, typeF);
  addPadRow<DetFixedElem<4>, 1, false>(rows, {typeMat4}, typeF);
  addConstRow<DetDynElem, 1>(rows, {typeAnyMat}, typeF, squareArg);
  addPadRow<DetDynElem, 1, false>(rows, {typeAnyMat}, typeF, squareArg);
  return rows;
}

// Eigen inverts these small sizes from cofactors and one division by the determinant, without a
// test for zero. A determinant of exactly zero therefore shows up as non-finite elements, not as
// an error.
template <int N>
struct InverseElem {
  void fwd(LaneRefs const &L) const
  {
    using M = Eigen::Matrix<float, N, N>;
    // The input goes into a local matrix and the result out by memcpy, so neither lane pointer
    // needs the alignment that Eigen's fixed-size types may ask for.
    M a = Eigen::Map<M const>(L.f(0));
    M r = a.inverse();
    memcpy(L.r, r.data(), sizeof(float) * N * N);
  }
};

// Only the sizes 2, 3 and 4 have rows; there is no run-time sized form as there is for the
// determinant.
std::vector<SigRow> mkInverseRows()
{
  std::vector<SigRow> rows;
  addConstRow<InverseElem<2>, 1>(rows, {typeMat2}, typeMat2);
  addPadRow<InverseElem<2>, 1, false>(rows, {typeMat2}, typeMat2);
  addConstRow<InverseElem<3>, 1>(rows, {typeMat3}, typeMat3);
  addPadRow<InverseElem<3>, 1, false>(rows, {typeMat3}, typeMat3);
  addConstRow<InverseElem<4>, 1>(rows, {typeMat4}, typeMat4);
  addPadRow<InverseElem<4>, 1, false>(rows, {typeMat4}, typeMat4);
  return rows;
}

// ---- sum and prod -------------------------------------------------------------------------

template <typename T>
using ElemMap = Eigen::Map<Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic> const>;

// T is the element type, float or Cf, and both the elements and the scalar result are read and
// written as T.
template <typename T>
struct SumElem {
  void fwd(LaneRefs const &L) const
  {
    // An empty matrix sums to 0.
    ElemMap<T> m(reinterpret_cast<T const *>(L.a[0]), L.at[0].rows(), L.at[0].cols());
    storeScalar<T>(L.r, m.sum());
  }
  // Every element has derivative 1, so the scalar gradient is added unchanged to each of them.
  void grad(GradRefs const &G) const
  {
    T g = loadScalar<T>(G.gr);
    T *ga = reinterpret_cast<T *>(G.ga[0]);
    uint32_t n = G.at[0].nElem();
    for (uint32_t k = 0; k < n; k++) ga[k] += g;
  }
};

// Products of the other elements by prefix and suffix products, so that zero elements get the
// product of the rest instead of 0 times infinity.
template <typename T>
void prodGrad(T g, T const *a, T *ga, uint32_t n)
{
  // The buffer only grows and is kept per thread and element type. It may hold values of a longer
  // earlier call, so suffix[n] is set anew each time and only the first n + 1 entries count.
  thread_local std::vector<T> suffix;
  if (suffix.size() < n + 1) suffix.resize(n + 1);
  suffix[n] = T(1);
  // suffix[k] is the product of a[k] to a[n - 1]. The test decrements after comparing, so the
  // unsigned k stops at 0 and n = 0 skips the loop.
  for (uint32_t k = n; k-- > 0;) suffix[k] = a[k] * suffix[k + 1];
  T prefix(1);
  for (uint32_t k = 0; k < n; k++) {
    // prefix holds the elements before k and is extended only afterwards, so a[k] itself stays
    // out. For a = (2, 0, 5) the suffixes are 0, 0, 5, 1 and the factors of g are 1 * 0 = 0, 2 * 5
    // = 10 and 0 * 1 = 0.
    ga[k] += g * (prefix * suffix[k + 1]);
    prefix = prefix * a[k];
  }
}

// The forward value of an empty matrix is 1, and its gradient loop does nothing.
template <typename T>
struct ProdElem {
  void fwd(LaneRefs const &L) const
  {
    ElemMap<T> m(reinterpret_cast<T const *>(L.a[0]), L.at[0].rows(), L.at[0].cols());
    storeScalar<T>(L.r, m.prod());
  }
  void grad(GradRefs const &G) const
  {
    prodGrad<T>(loadScalar<T>(G.gr), reinterpret_cast<T const *>(G.a[0]), reinterpret_cast<T *>(G.ga[0]),
                G.at[0].nElem());
  }
};

// E is SumElem or ProdElem, so both operations accept the same arguments: real matrices give a
// float, complex ones a complex scalar.
template <template <typename> class E>
std::vector<SigRow> mkSumRows()
{
  std::vector<SigRow> rows;
  addPadRow<E<float>, 1, true>(rows, {typeAnyMat}, typeF);
  addPadRow<E<Cf>, 1, true>(rows, {typeAnyCMat}, typeCF);
  return rows;
}

} // namespace

// A missing argument becomes typeUndef, which fails the vector test and ends in the same error as
// a wrong type. The size limit is tested on the result's shape, as emit_outerProduct does.
TypeTag CellTypeAnalyzer::eval_outerProduct(AstNode *node)
{
  TypeTag a = node->nch > 0 ? eval(node->ch[0]) : typeUndef;
  TypeTag b = node->nch > 1 ? eval(node->ch[1]) : typeUndef;
  if (!a.isVec() || !b.isVec()) return setError();
  if (!sizeLimitError(a.rows(), b.rows()).empty()) return setError(sizeLimitError(a.rows(), b.rows()), node);
  return typeMat(a.rows(), b.rows());
}

// The limit is tested with the sizes already swapped, since it applies to the result.
TypeTag CellTypeAnalyzer::eval_transpose(AstNode *node)
{
  TypeTag a = node->nch > 0 ? eval(node->ch[0]) : typeUndef;
  if (!a.isMat() && !a.isCMat()) return setError();
  if (!sizeLimitError(a.cols(), a.rows()).empty()) return setError(sizeLimitError(a.cols(), a.rows()), node);
  return TypeTag(a.kind(), a.cols(), a.rows());
}

// The result is a float whatever the argument, so the child is not evaluated here; the rows of
// mkDetRows decide which arguments fit.
TypeTag CellTypeAnalyzer::eval_determinant(AstNode *) { return typeF; }

TypeTag CellTypeAnalyzer::eval_inverse(AstNode *node)
{
  TypeTag a = node->nch > 0 ? eval(node->ch[0]) : typeUndef;
  if ((a.isMat() || a.isCMat()) && a.rows() == a.cols()) return a;
  return setError();
}

// Shared by sum and prod, whose result types agree just as their signature rows do.
static TypeTag sumType(CellTypeAnalyzer &ta, AstNode *node)
{
  TypeTag a = node->nch > 0 ? ta.eval(node->ch[0]) : typeUndef;
  if (a.isMat()) return typeF;
  if (a.isCMat()) return typeCF;
  return ta.setError();
}

TypeTag CellTypeAnalyzer::eval_sum(AstNode *node) { return sumType(*this, node); }
TypeTag CellTypeAnalyzer::eval_prod(AstNode *node) { return sumType(*this, node); }

// The table is built on the first call and reused. evalArgs() has to run before args is read, and
// the limit is tested ahead of the table so that its own message is returned before a row is
// chosen.
ValSuite NodeEmitter::emit_outerProduct()
{
  static std::vector<SigRow> const rows = mkOuterRows();
  if (evalArgs() == 2 && args[0].type.isVec() && args[1].type.isVec()) {
    std::string e = sizeLimitError(args[0].type.rows(), args[1].type.rows());
    if (!e.empty()) return setError(e);
  }
  return runSigTable(*this, rows);
}

// Same order as emit_outerProduct, with the limit tested on the swapped sizes.
ValSuite NodeEmitter::emit_transpose()
{
  static std::vector<SigRow> const rows = mkTransposeRows();
  if (evalArgs() == 1 && args[0].type.isMat()) {
    std::string e = sizeLimitError(args[0].type.cols(), args[0].type.rows());
    if (!e.empty()) return setError(e);
  }
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_determinant()
{
  static std::vector<SigRow> const rows = mkDetRows();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_inverse()
{
  static std::vector<SigRow> const rows = mkInverseRows();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_sum()
{
  static std::vector<SigRow> const rows = mkSumRows<SumElem>();
  return runSigTable(*this, rows);
}

ValSuite NodeEmitter::emit_prod()
{
  static std::vector<SigRow> const rows = mkSumRows<ProdElem>();
  return runSigTable(*this, rows);
}

std::string AstHelp::help_outerProduct(AstNode *) { return "Usage:\n  outerProduct(a \u220a vec, b \u220a vec)"; }
std::string AstHelp::help_transpose(AstNode *) { return "Usage:\n  transpose(mat)"; }
std::string AstHelp::help_determinant(AstNode *) { return "Usage:\n  determinant(mat)"; }
std::string AstHelp::help_inverse(AstNode *) { return "Usage:\n  inverse(mat2|3|4)"; }
std::string AstHelp::help_sum(AstNode *) { return "Usage:\n  sum(matNxN)\n  sum(cmatNxN)"; }
std::string AstHelp::help_prod(AstNode *) { return "Usage:\n  prod(matNxN)\n  prod(cmatNxN)"; }
