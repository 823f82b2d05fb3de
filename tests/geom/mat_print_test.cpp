/*
 * Streams Eigen matrices and vectors and compares the exact text. The inner lists are columns, a
 * single column is printed flat, and a matrix with a zero dimension is just []. Numbers get three
 * significant digits, and that precision stays on the stream for whatever is printed next.
 */
#include "geom/mat_print.h"

#include <iomanip>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

namespace {

std::string str(Eigen::MatrixXf const &m)
{
  std::ostringstream os;
  os << m;
  return os.str();
}

Eigen::MatrixXf mat(Eigen::Index rows, Eigen::Index cols, std::initializer_list<float> colMajor)
{
  Eigen::MatrixXf m(rows, cols);
  // Fills Eigen's storage directly, in its default column-major order. The list must hold exactly
  // rows times cols values, because the copy checks no bounds and missing values would stay
  // uninitialised.
  std::copy(colMajor.begin(), colMajor.end(), m.data());
  return m;
}

} // namespace

TEST(MatPrint, MatrixShapes)
{
  struct Case {
    Eigen::MatrixXf m;
    std::string want;
  };
  std::vector<Case> cases = {
    {Eigen::MatrixXf(0, 0), "[]"},
    {Eigen::MatrixXf(3, 0), "[]"},
    {Eigen::MatrixXf(0, 4), "[]"},
    {mat(1, 1, {2.5f}), "[2.5]"},
    {mat(3, 1, {1, -2, 3}), "[1, -2, 3]"},
    // Columns in storage order: the 2x2 with rows (1 2) and (3 4).
    {mat(2, 2, {1, 3, 2, 4}), "[[1, 3], [2, 4]]"},
    {mat(1, 3, {7, 8, 9}), "[[7], [8], [9]]"},
    {mat(2, 3, {0.5f, 1.0f / 3.0f, 1234.5f, -0.000123456f, 1e-10f, 100.0f}),
     "[[0.5, 0.333], [1.23e+03, -0.000123], [1e-10, 100]]"},
  };
  for (auto const &c : cases) EXPECT_EQ(str(c.m), c.want) << c.m.rows() << "x" << c.m.cols();
}

TEST(MatPrint, SpecialFloats)
{
  float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(str(mat(3, 1, {inf, -inf, 0.0f})), "[inf, -inf, 0]");
  EXPECT_EQ(str(mat(1, 1, {std::numeric_limits<float>::quiet_NaN()})), "[nan]");
}

TEST(MatPrint, PrecisionIsSetAndLeftSetButOtherFlagsAreHonoured)
{
  std::ostringstream os;
  // The same stream prints 1/3 with ten digits before the matrix and 1/7 as 0.143 after it.
  os << std::setprecision(10) << 1.0 / 3.0 << " " << mat(1, 1, {2.0f / 3.0f}) << " " << 1.0 / 7.0;
  EXPECT_EQ(os.str(), "0.3333333333 [0.667] 0.143");
  EXPECT_EQ(os.precision(), 3);

  std::ostringstream fixed;
  fixed << std::fixed << mat(2, 1, {1.0f, 0.25f});
  EXPECT_EQ(fixed.str(), "[1.000, 0.250]");
}

TEST(MatPrint, Vector2)
{
  std::ostringstream os;
  os << std::setprecision(8) << Eigen::Vector2f(1.0f / 3.0f, -42.0f) << " " << 0.123456;
  EXPECT_EQ(os.str(), "[0.333, -42] 0.123");
  EXPECT_EQ(os.precision(), 3);
}
