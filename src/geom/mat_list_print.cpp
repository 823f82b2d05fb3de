/*
 * Joins the matrix printer's texts with blanks inside brackets; an empty list gives "[]".
 */
#include "geom/mat_list_print.h"

#include <ostream>

#include "geom/mat_print.h"

std::ostream &operator<<(std::ostream &os, std::vector<Eigen::MatrixXf> const &v)
{
  os << "[";
  for (size_t i = 0; i < v.size(); i++) {
    if (i) os << " ";
    os << v[i];
  }
  return os << "]";
}
