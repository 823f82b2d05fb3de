/*
 * Writes Eigen matrices and vectors as short bracketed text, going column by column rather than
 * row by row. Fixed-size real matrices are copied into a MatrixXf so that they share one printer,
 * while complex matrices pass each element to the complex number printer. The matrix and vector
 * printers leave the stream's precision at 3, which affects numbers written to it afterwards.
 */
#include "geom/mat_print.h"

#include <ostream>

namespace {

// "[", the column's elements separated by ", ", "]".
void printColumn(std::ostream &os, Eigen::MatrixXf const &m, Eigen::Index c)
{
  os << "[";
  for (Eigen::Index r = 0; r < m.rows(); r++) {
    if (r) os << ", ";
    os << m(r, c);
  }
  os << "]";
}

} // namespace

std::ostream &operator<<(std::ostream &os, Eigen::MatrixXf const &m)
{
  os.precision(3);
  // Catches zero rows as well as zero columns, so a 0 by 3 matrix prints "[]" and not three empty
  // columns.
  if (m.size() == 0) return os << "[]";
  if (m.cols() == 1) {
    printColumn(os, m, 0);
    return os;
  }
  os << "[";
  for (Eigen::Index c = 0; c < m.cols(); c++) {
    if (c) os << ", ";
    printColumn(os, m, c);
  }
  return os << "]";
}

std::ostream &operator<<(std::ostream &os, Eigen::Vector2f const &v)
{
  os.precision(3);
  return os << "[" << v.x() << ", " << v.y() << "]";
}

std::ostream &operator<<(std::ostream &os, Eigen::Vector3f const &v)
{
  os.precision(3);
  return os << "[" << v.x() << ", " << v.y() << ", " << v.z() << "]";
}

std::ostream &operator<<(std::ostream &os, Eigen::Vector4f const &v)
{
  os.precision(3);
  return os << "[" << v.x() << ", " << v.y() << ", " << v.z() << ", " << v.w() << "]";
}

std::ostream &operator<<(std::ostream &os, Eigen::Matrix2f const &m) { return os << Eigen::MatrixXf(m); }

std::ostream &operator<<(std::ostream &os, Eigen::Matrix4f const &m) { return os << Eigen::MatrixXf(m); }

std::ostream &operator<<(std::ostream &os, std::complex<float> const &c) { return os << c.real() << "+" << c.imag() << "im"; }

std::ostream &operator<<(std::ostream &os, Eigen::MatrixXcf const &m)
{
  os.precision(3);
  // Tests columns only: a matrix with two columns and no rows still prints "[[], []]".
  if (m.cols() == 0) return os;
  auto column = [&](Eigen::Index c) {
    os << "[";
    for (Eigen::Index r = 0; r < m.rows(); r++) os << (r ? ", " : "") << std::complex<float>(m(r, c));
    os << "]";
  };
  if (m.cols() == 1) {
    column(0);
    return os;
  }
  os << "[";
  for (Eigen::Index c = 0; c < m.cols(); c++) {
    if (c) os << ", ";
    column(c);
  }
  return os << "]";
}
