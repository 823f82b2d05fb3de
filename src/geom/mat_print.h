#pragma once
// Short bracketed texts of Eigen matrices and 2-vectors for log lines and undo descriptions.
#include <complex>
#include <iosfwd>

#include <Eigen/Core>

// Sets precision 3 (left so) and writes "[a, b]" for one column, "[[..], [..]]" column by column
// for several, "[]" without elements.
std::ostream &operator<<(std::ostream &os, Eigen::MatrixXf const &m);
// Sets precision 3 (left so) and writes "[x, y]".
std::ostream &operator<<(std::ostream &os, Eigen::Vector2f const &v);
// Sets precision 3 (left so) and writes "[x, y, z]".
std::ostream &operator<<(std::ostream &os, Eigen::Vector3f const &v);
// Sets precision 3 (left so) and writes "[x, y, z, w]".
std::ostream &operator<<(std::ostream &os, Eigen::Vector4f const &v);
// Sets precision 3 (left so) and writes the columns: "[[a, b], [c, d]]".
std::ostream &operator<<(std::ostream &os, Eigen::Matrix2f const &m);
// Sets precision 3 (left so) and writes the four columns, each as a vector.
std::ostream &operator<<(std::ostream &os, Eigen::Matrix4f const &m);
// Sets precision 3 (left so); each element as the complex printer writes it; "[a, b]" for one column,
// "[[..], [..]]" for several, nothing without columns.
std::ostream &operator<<(std::ostream &os, Eigen::MatrixXcf const &m);
// The real part, "+", the imaginary part and "im" ("1+-2im" for 1 - 2i); precision untouched.
std::ostream &operator<<(std::ostream &os, std::complex<float> const &c);
