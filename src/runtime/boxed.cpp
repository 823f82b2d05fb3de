/*
 * Resolves typed references to bytes inside a CellVals, copies values and reports bad references.
 * A BoxedRef holds only a type, cell and offset, so the same one works on different CellVals;
 * getPtr trusts it, while copyTo checks it against the buffer size first.
 */
#include "runtime/boxed.h"

#include <cstring>
#include <ostream>
#include <string>

#include "base/log.h"
#include "runtime/cell_vals.h"
#include "values/type_layout.h"

void BoxedPtr::assign(BoxedPtr const &other, int n) const
{
  if (n <= 0) return;
  // The size comes from this pointer's type alone, so other must hold n values of that same
  // layout. The ranges may overlap, as memmove allows it.
  size_t bytes = size_t(allocSize(type)) * size_t(n);
  if (bytes) memmove(p, other.p, bytes);
}

BoxedPtr BoxedRef::getPtr(CellVals const *vals) const
{
  return BoxedPtr{type, const_cast<uint8_t *>(vals->data()) + ofs};
}

bool BoxedRef::copyTo(CellVals const *vals, void *dst) const
{
  uint32_t size = type.isComplete() ? allocSize(type) : 0;
  // The sum is made in 64 bits because it could wrap in 32: offset 0xfffffffe plus 4 would become
  // 2 and pass the check.
  if (!valid() || vals->bufSize < uint64_t(ofs) + size) {
    vals->reportOverflow(*this);
    if (size) memset(dst, 0, size);
    return false;
  }
  if (size) memcpy(dst, vals->data() + ofs, size);
  return true;
}

std::ostream &operator<<(std::ostream &os, BoxedRef const &r)
{
  return os << typeName(r.type) << "(cell=" << r.cell << " v=" << r.ofs << ")";
}

std::ostream &operator<<(std::ostream &os, WithSheet<BoxedRef> const &r)
{
  return os << typeName(r.it.type) << "(cell=" << r.sheet->cellNameAt(r.it.cell) << " v=" << r.it.ofs << ")";
}

void boxedGetFailed(char const *name, BoxedRef const &ref)
{
  std::string cond = std::string("ist<") + name + ">() && valid()";
  FatalCheck(checkSite::boxedFile, __LINE__, "get", cond.c_str()) << "get<" << name << "> using " << ref;
}

// A later call on the same thread returns the same block and wipes it, so earlier results must no
// longer be needed.
void *boxedZeroScratch(uint32_t size)
{
  alignas(64) static thread_local uint8_t scratch[128];
  if (size > sizeof(scratch)) PK_FATAL() << "zero scratch too small for " << size << " bytes";
  memset(scratch, 0, sizeof(scratch));
  return scratch;
}
