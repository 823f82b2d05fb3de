/*
 * Prints layout tags through a name table whose order must match the enum values.
 */
#include "render/g8_vertex.h"

#include <ostream>

std::ostream &operator<<(std::ostream &os, G8VertexType t)
{
  static char const *const names[] = {"pnl", "pul", "puvl", "pcl", "pncl", "pucl", "pnul", "pnucl"};
  if (t >= 0 && t < 8) return os << names[t];
  return os << int32_t(t);
}
