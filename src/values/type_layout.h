#pragma once
// Sizes, alignments and lane strides of value types, and the layout builder that uses them.
#include <array>
#include <cstdint>

#include "values/type_tag.h"

namespace typeLayoutDetail {
inline constexpr uint32_t alignByKind[16] = {1, 1, 4, 4, 1, 16, 16, 8, 16, 8, 8, 8, 8, 16, 8, 8};
// Bytes of one value of the kinds without a size; matrix kinds are computed.
inline constexpr uint32_t sizeByKind[16] = {0, 0, 4, 8, 1, 0, 0, 16, 0, 16, 8, 16, 24, 112, 8, 24};
} // namespace typeLayoutDetail

// Alignment of a value of type t in every layout.
constexpr uint32_t allocAlign(TypeTag t)
{
  return typeLayoutDetail::alignByKind[t.kind()];
}

// Bytes one lane of a value takes in a Pad: matrix kinds are padded to 16 bytes; undef and error take 1.
constexpr uint32_t batchStride(TypeTag t)
{
  switch (t.kind()) {
    case TK_undef:
    case TK_error: return 1;
    case TK_mat: return (4 * t.nElem() + 15) & ~15u;
    case TK_cmat: return (8 * t.nElem() + 15) & ~15u;
    case TK_smat: return 16 * t.nElem();
    default: return typeLayoutDetail::sizeByKind[t.kind()];
  }
}

// Bytes of one value without padding; aborts with a check line for a matrix kind of unknown size.
uint32_t allocSize(TypeTag t);

// True when allocIncr(size, t, n) keeps the layout within 32 bits.
bool allocIncrFits(uint32_t size, TypeTag t, uint32_t n);

// Appends n lanes of t to a layout of `size` bytes: returns the aligned offset and grows size.
// Aborts with a check line when the layout would pass 4 GiB (see allocIncrFits).
uint32_t allocIncr(uint32_t &size, TypeTag t, uint32_t n);

// The batch widths that operation lists are compiled for, in the order of per-width tables.
inline constexpr std::array<uint32_t, 3> batchWidths = {1, 4, 8};

// Index of a batch width in per-width tables (1 -> 0, 4 -> 1, 8 -> 2); -1 for any other width.
constexpr int batchIndex(int width)
{
  return width == 1 ? 0 : width == 4 ? 1 : width == 8 ? 2 : -1;
}

// Reserves one value in the three Pad layouts: width 1 with 1 lane, 4 with 4 and 8 with 8.
std::array<uint32_t, 3> allocPadIncr(std::array<uint32_t, 3> &padSize, TypeTag t);
