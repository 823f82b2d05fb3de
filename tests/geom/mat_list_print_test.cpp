/*
 * Checks how a vector of matrices is printed: brackets around the list, blanks between matrices,
 * and each matrix by columns, so rows (1 2) and (3 4) give [[1, 3], [2, 4]].
 */
#include "geom/mat_list_print.h"

#include <sstream>

#include <gtest/gtest.h>

TEST(MatListPrint, Lists)
{
  Eigen::MatrixXf m2(2, 2);
  m2 << 1, 2, 3, 4;
  struct Case {
    std::vector<Eigen::MatrixXf> v;
    std::string want;
  };
  std::vector<Case> cases = {
    {{}, "[]"},
    {{Eigen::MatrixXf(0, 0)}, "[[]]"},
    {{Eigen::MatrixXf::Constant(1, 1, 1.0f / 3.0f)}, "[[0.333]]"},
    {{Eigen::MatrixXf::Constant(2, 1, 2.0f), m2, Eigen::MatrixXf(0, 2)}, "[[2, 2] [[1, 3], [2, 4]] []]"},
  };
  for (auto const &c : cases) {
    std::ostringstream os;
    os << c.v;
    EXPECT_EQ(os.str(), c.want);
  }
}
