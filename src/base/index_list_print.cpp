/*
 * Prints {3, 1, 2} as "[3 1 2]" and an empty vector as "[]".
 */
#include "base/index_list_print.h"

#include <ostream>

std::ostream &operator<<(std::ostream &os, std::vector<unsigned> const &v)
{
  os << "[";
  for (size_t i = 0; i < v.size(); i++) {
    if (i) os << " ";
    os << v[i];
  }
  return os << "]";
}
