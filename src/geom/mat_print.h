#pragma once
// Short bracketed texts of Eigen matrices and 2-vectors for log lines and undo descriptions.
#include <iosfwd>

#include <Eigen/Core>

// Sets precision 3 (left so) and writes "[a, b]" for one column, "[[..], [..]]" column by column
// for several, "[]" without elements.
std::ostream &operator<<(std::ostream &os, Eigen::MatrixXf const &m);
// Sets precision 3 (left so) and writes "[x, y]".
std::ostream &operator<<(std::ostream &os, Eigen::Vector2f const &v);
