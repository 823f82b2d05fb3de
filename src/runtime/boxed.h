#pragma once
// Typed handles to value bytes: references into CellVals and plain pointers.
#include <compare>
#include <cstdint>
#include <iosfwd>

#include "formula/with_sheet.h"
#include "values/type_tag.h"

struct CellVals;

// A typed pointer to value bytes anywhere; owns nothing.
struct BoxedPtr {
  // The value's type.
  TypeTag type;
  // The value's first byte.
  void *p = nullptr;

  // Copies n consecutive values of this pointer's type from other's address to this one's.
  void assign(BoxedPtr const &other, int n) const;
};

// Traits of a type read through BoxedRef::get; specialised per accessed type (see boxed_get.h).
template <typename T>
struct BoxedAccess;

// A typed reference to one cell's value inside any CellVals of one compiled sheet.
struct BoxedRef {
  // The cell or offset of an invalid reference.
  static constexpr uint32_t none = 0xffffffffu;

  // The value's type.
  TypeTag type = typeError;
  // The cell's index in the sheet.
  uint32_t cell = none;
  // Byte offset of the value in a CellVals' values.
  uint32_t ofs = none;

  // The invalid reference: error type, no cell, no offset.
  constexpr BoxedRef() = default;
  // A reference to the value of type at ofs, computed for cell.
  constexpr BoxedRef(TypeTag type, uint32_t cell, uint32_t ofs) : type(type), cell(cell), ofs(ofs) {}

  // True when both cell and offset are set.
  constexpr bool valid() const { return cell != none && ofs != none; }

  // The value's type and address in vals; no check.
  BoxedPtr getPtr(CellVals const *vals) const;

  // Checked writable access to the value in vals (definition in boxed_get.h).
  template <typename T>
  typename BoxedAccess<T>::up_t get(CellVals *vals) const;
  // Checked read access to the value in vals (definition in boxed_get.h).
  template <typename T>
  typename BoxedAccess<T>::rd_t get(CellVals const *vals) const;

  // Copies the value's bytes to dst; a value past the end of vals is reported and zeros are written.
  // Returns false when zeros were written.
  bool copyTo(CellVals const *vals, void *dst) const;

  // Ordered by type, then cell, then offset (a reference without a cell sorts last).
  constexpr std::strong_ordering operator<=>(BoxedRef const &o) const
  {
    if (auto c = type <=> o.type; c != 0) return c;
    if (auto c = cell <=> o.cell; c != 0) return c;
    return ofs <=> o.ofs;
  }
  // Equal type, cell and offset.
  constexpr bool operator==(BoxedRef const &o) const { return type == o.type && cell == o.cell && ofs == o.ofs; }
};

// Type name, "(cell=", cell index, " v=", offset, ")".
std::ostream &operator<<(std::ostream &os, BoxedRef const &r);
// The same with the cell's name; std::out_of_range for a cell beyond the sheet's cells.
std::ostream &operator<<(std::ostream &os, WithSheet<BoxedRef> const &r);

// Aborts with the check line of a get<name> on a reference of another type or an invalid one.
[[noreturn]] void boxedGetFailed(char const *name, BoxedRef const &ref);
// A 16-byte-aligned block of at least `size` bytes (at most 128), zeroed on every call; one per thread.
void *boxedZeroScratch(uint32_t size);
