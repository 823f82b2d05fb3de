#pragma once
// Lane addressing and value copies shared by the core operations' kernels.
#include <cstdint>
#include <cstring>

#include "runtime/boxed.h"
#include "runtime/cell_vals.h"
#include "values/type_layout.h"
#include "runtime/val_suite.h"

// Bytes of one value: Fixed when not 0, else from the type.
template <uint32_t Fixed>
inline uint32_t valueBytes(TypeTag t)
{
  if constexpr (Fixed != 0) return Fixed;
  else return allocSize(t);
}

// Lane i of a pad value in a Pad of batch width N.
template <int N, typename PadT>
inline uint8_t *laneAt(PadT &pad, ValSuite const &v, int i)
{
  return pad.data() + v.template ofsFor<N>() + size_t(i) * batchStride(v.type);
}

// Completes an inactive value over its zero bytes: a Beh gets status fail.
inline void markInactive(TypeTag t, uint8_t *dst)
{
  if (t.isBeh()) {
    uint32_t fail = 1;
    std::memcpy(dst, &fail, sizeof fail);
  }
}

// The value of an inactive lane or a missing buffer: zero bytes, a Beh with status fail.
inline void writeInactive(TypeTag t, uint8_t *dst, uint32_t bytes)
{
  std::memset(dst, 0, bytes);
  markInactive(t, dst);
}

// True when `bytes` at ref's offset lie inside vals.
inline bool slotFits(CellVals const *vals, BoxedRef const &ref, uint32_t bytes)
{
  return ref.ofs != BoxedRef::none && uint64_t(ref.ofs) + bytes <= vals->bufSize;
}

// Copies the slot's bytes out of vals; a slot past the end is reported and dst gets the inactive value.
inline void readSlot(CellVals const *vals, BoxedRef const &ref, TypeTag t, uint32_t bytes, uint8_t *dst)
{
  if (!slotFits(vals, ref, bytes)) {
    vals->reportOverflow(ref);
    writeInactive(t, dst, bytes);
    return;
  }
  std::memcpy(dst, vals->data() + ref.ofs, bytes);
}

// Copies src into the slot of vals; a slot past the end is reported and nothing is written.
inline void writeSlot(CellVals *vals, BoxedRef const &ref, uint32_t bytes, uint8_t const *src)
{
  if (!slotFits(vals, ref, bytes)) {
    vals->reportOverflow(ref);
    return;
  }
  std::memcpy(vals->data() + ref.ofs, src, bytes);
}
