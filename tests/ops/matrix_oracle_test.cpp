// Matrix operations on random run-time values against numpy (norm, det, inv, lstsq, outer,
// concatenate, vstack, hstack), and their gradients against finite differences.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/python.h"
#include "support/sheet_harness.h"

namespace {

// A matrix as the test holds it, with element (r, c) at v[r + rows * c]. A vector is a matrix with
// one column.
struct Mat {
  uint32_t rows = 0, cols = 0;
  std::vector<float> v;  // column-major
};

// Multiples of 1/8 in [-4, 4]: exact in formulas and in the oracle's input.
Mat randomMat(std::mt19937 &rng, uint32_t rows, uint32_t cols, float diag = 0.0f)
{
  // Draws whole numbers from -32 to 32 and divides by 8, which a float holds exactly. The
  // generator is shared, so adding or removing a draw changes the values of the cases after it.
  std::uniform_int_distribution<int> d(-32, 32);
  Mat m{rows, cols, {}};
  for (uint32_t k = 0; k < rows * cols; k++) m.v.push_back(float(d(rng)) / 8.0f);
  // Shifts the main diagonal to keep a matrix well away from singular: with diag = 6 the diagonal
  // entries lie between 2 and 10. A diag of 0 skips the loop.
  for (uint32_t i = 0; i < std::min(rows, cols) && diag != 0.0f; i++) m.v[i + rows * i] += diag;
  return m;
}

// Writes the matrix as a formula, column by column: values {1, 2, 3, 4} in two rows become ([[1,
// 2], [3, 4]] * t1). A single column is written without inner brackets, so it becomes a vector.
// The stream's default six digits suffice for these multiples of 1/8.
std::string literal(Mat const &m)
{
  std::ostringstream os;
  os << "[";
  for (uint32_t c = 0; c < m.cols; c++) {
    if (c) os << ", ";
    if (m.cols > 1) os << "[";
    for (uint32_t r = 0; r < m.rows; r++) os << (r ? ", " : "") << m.v[r + m.rows * c];
    if (m.cols > 1) os << "]";
  }
  os << "]";
  // Computed at run time, so that the kernels (not folds) are checked.
  return "(" + os.str() + " * t1)";
}

// The oracle's form of a matrix is rows, columns, then the values in column-major order, so a
// vector (0.5, -1) is sent as 2 1 0.5 -1. The script has to rebuild it in that order.
std::string oracleInput(Mat const &m)
{
  std::ostringstream os;
  os << m.rows << " " << m.cols;
  for (float x : m.v) os << " " << x;
  return os.str();
}

// One formula with its inputs and the matching operation of the script. A tol of 0 demands
// equality; otherwise it is relative for expected values above 1 in size and absolute below.
struct MatrixOracleCase {
  std::string formula;   // over cells a, b, c
  std::string oracleOp;
  std::vector<Mat> in;
  float tol;
};

TEST(MatrixOracle, RandomValuesAgainstNumpy)
{
  // A fixed seed makes a failure repeatable. The braced lists below evaluate their elements from
  // left to right, so the inputs of a case are drawn in a defined order.
  std::mt19937 rng(20261215);
  std::vector<MatrixOracleCase> cases;
  for (int rep = 0; rep < 3; rep++) {
    for (uint32_t n : {2u, 3u, 4u, 6u}) {
      cases.push_back({"norm(a)", "norm", {randomMat(rng, n, 1)}, 1e-5f});
      cases.push_back({"norm(a)", "norm", {randomMat(rng, n, n)}, 1e-5f});
      cases.push_back({"distance(a, b)", "distance", {randomMat(rng, n, n), randomMat(rng, n, n)}, 1e-5f});
      cases.push_back({"determinant(a)", "det", {randomMat(rng, n, n)}, 2e-4f});
      // Exact equality is fair here: a product of two multiples of 1/8 up to 4 is a multiple of
      // 1/64 up to 16, which a float represents without rounding. The operations that merely move
      // elements are exact for the same reason.
      cases.push_back({"outerProduct(a, b)", "outer", {randomMat(rng, n, 1), randomMat(rng, n + 1, 1)}, 0});
      cases.push_back({"transpose(a)", "transpose", {randomMat(rng, n, n + 1)}, 0});
      cases.push_back({"sum(a)", "sum", {randomMat(rng, n, n)}, 1e-5f});
      cases.push_back({"prod(a)", "prod", {randomMat(rng, n, 1)}, 3e-4f});
      cases.push_back({"concat(a, b)", "concat", {randomMat(rng, n, 1), randomMat(rng, n + 2, 1)}, 0});
      cases.push_back({"vstack(a, b, c)", "vstack", {randomMat(rng, n, 2), randomMat(rng, 1, 2), randomMat(rng, 3, 2)}, 0});
      cases.push_back({"hstack(a, b)", "hstack", {randomMat(rng, n, n), randomMat(rng, n, 1)}, 0});
      // Larger inverses are refused by the language, so size 6 is left out.
      if (n <= 4) cases.push_back({"inverse(a)", "inv", {randomMat(rng, n, n, 6.0f)}, 1e-5f});
      for (char const *m : {"svd", "jacobi_svd", "bdc_svd", "full_piv_lu", "householder_qr", "cod"}) {
        // Square and well conditioned: every method gives A^-1 b.
        cases.push_back({std::string("solve.") + m + "(a, b)", "lstsq", {randomMat(rng, n, n, 6.0f), randomMat(rng, n, 1)}, 3e-4f});
      }
      for (char const *m : {"svd", "bdc_svd", "householder_qr", "cod"}) {
        // Tall and of full column rank: the least-squares solution.
        cases.push_back({std::string("solve.") + m + "(a, b)", "lstsq", {randomMat(rng, n + 2, n, 6.0f), randomMat(rng, n + 2, 1)}, 3e-4f});
      }
    }
  }
  // Wide and of full row rank: the smallest-norm solution.
  for (char const *m : {"svd", "bdc_svd", "cod"})
    cases.push_back({std::string("solve.") + m + "(a, b)", "lstsq", {randomMat(rng, 2, 4, 6.0f), randomMat(rng, 2, 1)}, 3e-4f});
  // Rank-deficient: the methods that give the smallest-norm solution.
  Mat rank1{3, 3, {1, 2, -1, 2, 4, -2, -1, -2, 1}};
  for (char const *m : {"jacobi_svd", "bdc_svd", "cod"})
    cases.push_back({std::string("solve.") + m + "(a, b)", "lstsq", {rank1, Mat{3, 1, {1, 0.5f, 2}}}, 1e-4f});
  // Both rows say x + y = 2, and the smallest solution is (1, 1).
  cases.push_back({"solve.svd(a, b)", "lstsq", {Mat{2, 2, {1, 1, 1, 1}}, Mat{2, 1, {2, 2}}}, 1e-5f});
  cases.push_back({"solve.svd(a, b)", "lstsq", {randomMat(rng, 5, 1), randomMat(rng, 5, 1)}, 1e-5f});

  // All cases go to the script in a single run, one line each: the operation, then every input
  // after a bar, as in norm|2 1 0.5 -1.
  std::string input;
  for (MatrixOracleCase const &c : cases) {
    input += c.oracleOp;
    for (Mat const &m : c.in) input += "|" + oracleInput(m);
    input += "\n";
  }
  std::istringstream out(runPythonScript(std::string(PK_SOURCE_DIR) + "/tests/ops/matrix_oracle.py", "", input));
  char const *names[] = {"a", "b", "c"};
  for (MatrixOracleCase const &c : cases) {
    std::string line;
    // Answers are matched to cases by position, so the script must print exactly one line per
    // case. A missing line ends the test.
    ASSERT_TRUE(std::getline(out, line)) << c.formula;
    std::istringstream ls(line);
    std::vector<float> want;
    for (double x; ls >> x;) want.push_back(float(x));
    SheetDefs d = {{"t1", "1 + time"}};
    for (size_t k = 0; k < c.in.size(); k++) d.push_back({names[k], literal(c.in[k])});
    d.push_back({"x", c.formula});
    SheetHarness h(d);
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    TypeTag t = h.type("x");
    ASSERT_EQ(t.isF() ? 1u : t.nElem(), want.size()) << c.formula;
    // The last active lane is read, which is lane 0 of 1 and then lane 4 of 8, so a kernel that is
    // right only in its first lane fails.
    for (auto [w, n] : {std::pair{1, 1}, {8, 5}}) {
      HarnessRun r = h.run(w, n, 1);
      for (size_t k = 0; k < want.size(); k++) {
        float got = t.isF() ? r.f(n - 1, 0, "x") : r.elem(n - 1, 0, "x", uint32_t(k));
        // An expected value of 200 with tol 2e-4 may be off by 0.04, while one of 0.1 may be off
        // by 2e-4.
        float scale = std::max(1.0f, std::fabs(want[k]));
        if (c.tol == 0) EXPECT_EQ(got, want[k]) << c.formula << " element " << k;
        else EXPECT_NEAR(got, want[k], c.tol * scale) << c.formula << " element " << k;
      }
    }
  }
}

// The column count follows from the length, so x.size() must be a multiple of a nonzero rows.
// Values go through floatLiteral rather than the stream's six digits, because the inputs shifted
// for finite differences must not be rounded.
std::string matLiteral(std::vector<float> const &x, uint32_t rows)
{
  std::ostringstream os;
  uint32_t cols = uint32_t(x.size()) / rows;
  os << "[";
  for (uint32_t c = 0; c < cols; c++) {
    if (c) os << ", ";
    if (cols > 1) os << "[";
    for (uint32_t r = 0; r < rows; r++) os << (r ? ", " : "") << floatLiteral(x[r + rows * c]);
    if (cols > 1) os << "]";
  }
  os << "]";
  return os.str();
}

// Each differentiable operation, element by element, against central differences.
TEST(MatrixOracle, GradientsMatchFiniteDifferences)
{
  // A scalar formula y of cell x, with the point x0 in column-major order and the row count that
  // shapes it.
  struct G {
    char const *y;
    std::vector<float> x0;
    uint32_t rows;
  };
  // Matrix results are weighted with unequal constants before they are summed, so a gradient sent
  // to the wrong element shows up. With mat3.linspaced(1, 3) just the first column has weights, so
  // the gradient is (0.5 * 1 - 1 * 2 + 2 * 3, 0, 0) = (4.5, 0, 0).
  G const forms[] = {
    {"norm(x)", {0.3f, -1.2f}, 2},
    {"norm(x)", {0.3f, -1.2f, 2.0f, 0.5f, -0.7f}, 5},
    {"normsq(x) * 0.5", {0.3f, -1.2f, 0.8f}, 3},
    {"meannormsq(x)", {0.3f, -1.2f, 0.8f, 1.5f}, 4},
    {"meannormsq(x)", {0.3f, -1.2f, 0.8f, 1.5f, 0.2f, -0.4f}, 2},
    {"distance(x, [1, 2, 0.5])", {0.3f, -1.2f, 0.8f}, 3},
    {"distance([1, 2, 0.5, 1], x)", {0.3f, -1.2f, 0.8f, 0.1f}, 2},
    {"distance(x, x * 0.5)", {0.3f, -1.2f, 0.8f, 0.1f, 0.9f, 0.4f}, 2},
    {"sum(outerProduct(x, [1, -2, 3]) .* [[1, 2], [0.5, -1], [2, 1]])", {0.3f, -1.2f}, 2},
    {"sum(outerProduct([0.5, -1, 2], x) .* mat3.linspaced(1, 3))", {0.3f, -1.2f, 0.7f}, 3},
    {"sum(transpose(x) .* [[1, 2, 3], [4, 5, 6]])", {0.3f, -1.2f, 0.7f, 0.1f, 0.2f, 0.9f}, 2},
    {"sum(transpose(x) .* [[1, 2], [3, 4]])", {0.3f, -1.2f, 0.7f, 0.1f}, 2},
    {"sum(x .* x)", {0.3f, -1.2f, 0.7f, 0.1f}, 2},
    {"prod(x)", {0.3f, -1.2f, 0.7f, 2.0f}, 4},
    {"prod(x)", {0.0f, -1.2f, 0.7f}, 3},
    {"prod(x)", {0.0f, -1.2f, 0.0f}, 3},
    {"sum(mat2.rightcols(x) .* [[1, 2], [3, 4]])", {0.3f, -1.2f, 0.7f, 0.1f, 0.2f, 0.9f}, 2},
    {"sum(mat2.leftcols(x) .* [[1, 2], [3, 4]])", {0.3f, -1.2f, 0.7f, 0.1f, 0.2f, 0.9f}, 2},
    {"sum(mat2x3.toprows(x) .* [[1, 2], [3, 4], [5, 6]])", {0.3f, -1.2f, 0.7f, 0.1f, 0.2f, 0.9f, 1.1f, -0.3f, 0.4f}, 3},
    {"sum(vec2.botrows(x) .* [1, 2])", {0.3f, -1.2f, 0.7f}, 3},
  };
  for (G const &f : forms) {
    uint32_t rows = f.rows;
    // The callback turns each shifted point back into a literal of the same shape. It holds its
    // own copy of rows.
    auto grads = checkGradients({{"y", f.y}}, "x", [rows](std::vector<float> const &x) { return matLiteral(x, rows); },
                                f.x0, "y", 0, 1e-2f, 4, 3);
    for (size_t k = 0; k < grads.size(); k++)
      EXPECT_NEAR(grads[k].analytic, grads[k].numeric, 2e-3f * std::max(1.0f, std::fabs(grads[k].numeric)))
        << f.y << " element " << k;
  }
}

// The prod gradient with zero elements is the product of the other elements, never NaN.
TEST(MatrixOracle, ProdGradientWithZeros)
{
  // For x = (0, 3, 2) the first gradient is 3 * 2 = 6 and the others contain the zero factor. With
  // two zeros, as in z, each gradient keeps at least one zero. Computing the product divided by
  // the element would give 0 / 0 instead.
  SheetHarness h({{"x", "[0, 3, 2] * (1 + time)"}, {"y", "prod(x)"}, {"z", "[0, 0, 5] * (1 + time)"}, {"w", "prod(z)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(1, 1, 1, "y");
  EXPECT_EQ(r.g(0, 0, "x", 0), 6.0f);
  EXPECT_EQ(r.g(0, 0, "x", 1), 0.0f);
  EXPECT_EQ(r.g(0, 0, "x", 2), 0.0f);
  HarnessRun r2 = h.run(1, 1, 1, "w");
  for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(r2.g(0, 0, "z", k), 0.0f) << k;
  // Without zeros the gradients are simply the other factor, (4, 2) for (2, 4).
  SheetHarness p({{"x", "[2, 4] * (1 + time)"}, {"y", "prod(x)"}});
  HarnessRun r3 = p.run(1, 1, 1, "y");
  EXPECT_EQ(r3.g(0, 0, "x", 0), 4.0f);
  EXPECT_EQ(r3.g(0, 0, "x", 1), 2.0f);
}

// Householder QR of a wide matrix gives a solution of the system (not the smallest one).
TEST(MatrixOracle, WideHouseholderQrSolvesTheSystem)
{
  // Two equations in three unknowns have many solutions, so x is judged by the residual a * x - b
  // rather than by its values.
  SheetHarness h({{"a", "[[4, 1], [1, 3], [0.5, -1]] * (1 + time)"}, {"b", "[1, 2] * (1 + time)"},
                  {"x", "solve.householder_qr(a, b)"}, {"res", "norm(a * x - b)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  // The second of two steps is read, so the solve is also checked after time has moved on.
  HarnessRun r = h.run(4, 3, 2);
  for (int lane = 0; lane < 3; lane++) EXPECT_LT(r.f(lane, 1, "res"), 1e-5f);
}

// Gradient edge cases: the norm and distance divisors are kept at 0.001.
TEST(MatrixOracle, GradientDivisorsAndLanes)
{
  // The points are 0.0005 apart, below the smallest divisor, so the gradient is 0.0005 / 0.001 =
  // 0.5 for a and the opposite for b, where an unguarded division would give 1.
  SheetHarness h({{"a", "[0.0005, 0] * (1 + time)"}, {"b", "[0, 0] * (1 + time)"}, {"y", "distance(a, b)"},
                  {"z", "[0, 0, 0] * (1 + time)"}, {"n", "norm(z)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 3, 1, "y");
  for (int lane = 0; lane < 3; lane++) {
    EXPECT_FLOAT_EQ(r.g(lane, 0, "a", 0), 0.5f);
    EXPECT_FLOAT_EQ(r.g(lane, 0, "b", 0), -0.5f);
    EXPECT_EQ(r.g(lane, 0, "a", 1), 0.0f);
  }
  // At the origin the norm's gradient becomes 0 / 0.001 = 0 instead of NaN.
  HarnessRun rn = h.run(1, 1, 1, "n");
  for (uint32_t k = 0; k < 3; k++) EXPECT_EQ(rn.g(0, 0, "z", k), 0.0f);
}

} // namespace
