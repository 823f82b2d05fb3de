/*
 * Computes how many bytes values take and appends them to growing layouts. Both the fit test and
 * the append go through one 64-bit calculation, so they agree on what overflows 32 bits.
 */
#include "values/type_layout.h"

#include "base/log.h"

uint32_t allocSize(TypeTag t)
{
  switch (t.kind()) {
    case TK_mat:
    case TK_cmat:
    case TK_smat:
      if (!t.isComplete()) PK_FATAL() << "incomplete type " << typeName(t);
      // Unpadded, unlike batchStride: a vec3 takes 12 bytes here but 16 per lane in a Pad.
      return (t.kind() == TK_mat ? 4 : t.kind() == TK_cmat ? 8 : 16) * t.nElem();
    default: return typeLayoutDetail::sizeByKind[t.kind()];
  }
}

namespace {

// The end of the layout after appending, in 64 bits.
uint64_t endAfter(uint32_t size, TypeTag t, uint32_t n, uint64_t &ofs)
{
  uint64_t align = allocAlign(t);
  // Rounds up to the alignment, a power of two: size 5 with alignment 16 gives (5 + 15) & ~15 =
  // 16.
  ofs = (uint64_t(size) + align - 1) & ~(align - 1);
  return ofs + uint64_t(n) * batchStride(t);
}

} // namespace

bool allocIncrFits(uint32_t size, TypeTag t, uint32_t n)
{
  uint64_t ofs = 0;
  return endAfter(size, t, n, ofs) <= 0xffffffffull;
}

uint32_t allocIncr(uint32_t &size, TypeTag t, uint32_t n)
{
  uint64_t ofs = 0;
  uint64_t end = endAfter(size, t, n, ofs);
  if (end > 0xffffffffull) PK_FATAL() << "layout overflow adding " << n << " x " << typeName(t) << " to " << size;
  size = uint32_t(end);
  return uint32_t(ofs);
}

std::array<uint32_t, 3> allocPadIncr(std::array<uint32_t, 3> &padSize, TypeTag t)
{
  std::array<uint32_t, 3> ofs;
  for (size_t i = 0; i < 3; i++) ofs[i] = allocIncr(padSize[i], t, batchWidths[i]);
  return ofs;
}
