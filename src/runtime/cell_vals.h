#pragma once
// The values of every cell of a compiled sheet at one step of one lane.
#include <complex>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "formula/with_sheet.h"
#include "runtime/boxed.h"

struct Arena;
struct SheetDoc;
struct SheetProgram;

// A 32-byte header followed by bufSize bytes of values laid out by the compiled sheet.
struct alignas(16) CellVals {
  // The compiled sheet's sheet, used to name cells.
  SheetDoc *sheet = nullptr;
  // The owner of the layout.
  SheetProgram const *compiled = nullptr;
  // Bytes of values after the header.
  uint64_t bufSize = 0;
  // Unused; keeps the header at 32 bytes.
  uint64_t reserved = 0;

  // Fills the header and zeroes the data of a block sized as mk sizes it.
  explicit CellVals(SheetProgram const *compiled);
  CellVals(CellVals const &) = delete;
  CellVals &operator=(CellVals const &) = delete;

  // A zeroed block in the arena for compiled's layout; null (nothing taken) when compiled is null.
  static CellVals *mk(SheetProgram const *compiled, Arena &arena);
  // Bytes a block for `dataSize` bytes of values takes: header plus data, rounded up to 16.
  static uint64_t blockSize(uint64_t dataSize) { return (sizeof(CellVals) + dataSize + 15) & ~uint64_t(15); }

  // The start of the values, 16-byte aligned right after the header.
  uint8_t *data() { return reinterpret_cast<uint8_t *>(this) + sizeof(CellVals); }
  uint8_t const *data() const { return reinterpret_cast<uint8_t const *>(this) + sizeof(CellVals); }
  // Sets every data byte to 0.
  void zero();

  // The cell's values, one per compile context holding a reference for it, root first.
  std::vector<BoxedPtr> ptrsByCell(uint32_t cell) const;
  // The same, each paired with the sheet.
  std::vector<WithSheet<BoxedPtr>> scopedPtrsByCell(uint32_t cell) const;
  // ptrsByCell of the named cell; empty when there is no such cell.
  std::vector<BoxedPtr> ptrsByCellName(std::string const &name) const;
  // The named cell's values as text, in brackets when there are two or more; empty for no cell.
  std::string sv(std::string const &name) const;
  // Logs a reference that reaches past bufSize.
  void reportOverflow(BoxedRef const &ref) const;
};
static_assert(sizeof(CellVals) == 32, "the values start 32 bytes into the block");

// Every context's values: its label, then the cells by index with their values.
std::ostream &operator<<(std::ostream &os, CellVals const &vals);

// A float in "%0.3g".
std::string fmtVal(float x);
// A complex float as real part, sign, absolute imaginary part and "im".
std::string fmtVal(std::complex<float> z);
