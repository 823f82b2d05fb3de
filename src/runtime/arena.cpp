/*
 * Copies string matrices into the arena as views only, so the source's texts must outlive the
 * copy.
 */
#include "runtime/arena.h"

#include <cstring>


SmatView Arena::mkSmat(SmatView const &m)
{
  SmatView r;
  r.rows = m.rows;
  r.cols = m.cols;
  r.data = static_cast<std::string_view *>(alloc(16, m.size() * sizeof(std::string_view)));
  for (size_t i = 0; i < m.size(); i++) new (&r.data[i]) std::string_view(m.data[i]);
  return r;
}
