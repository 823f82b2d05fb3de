/*
 * Turns a boxed value into text by switching on its kind. Scalars, strings and matrices are
 * written here, while kinds whose types live elsewhere go through a table of printers filled by
 * setKindPrinter. Both stream operators end in printValue and differ only in the sheet handed on:
 * the caller's or one shared empty sheet. The repr overloads stream into a string, the BoxedRef
 * one after resolving the reference against a set of cell values.
 */
#include "runtime/value_print.h"
#include "values/value_layouts.h"

#include <array>
#include <complex>
#include <ostream>
#include <sstream>
#include <string_view>

#include <Eigen/Core>

#include "base/text.h"
#include "doc/sheet_doc.h"
#include "runtime/cell_vals.h"

namespace {

// The table is a function-local static so that setKindPrinter, called from static initialisers in
// other source files, finds it already built whatever the initialisation order. Slots start null,
// which printValue reads as "no printer".
std::array<KindPrinter, 16> &kindPrinters()
{
  static std::array<KindPrinter, 16> table{};
  return table;
}

// Elements first .. first + n - 1 of a column, "[a, b, c]".
template <typename T, typename Elem>
void printColumn(std::ostream &os, T const *first, uint32_t n, Elem const &elem)
{
  os << "[";
  for (uint32_t i = 0; i < n; i++) {
    if (i) os << ", ";
    elem(first[i]);
  }
  os << "]";
}

// A column-major matrix: one column in brackets, several columns each bracketed inside brackets.
template <typename T, typename Elem>
void printColumns(std::ostream &os, T const *data, uint32_t rows, uint32_t cols, Elem const &elem)
{
  if (cols == 1) {
    printColumn(os, data, rows, elem);
    return;
  }
  os << "[";
  // Data 1, 2, 3, 4 with two rows and two columns gives "[[1, 2], [3, 4]]", so the inner brackets
  // are columns, not rows. The same data as four rows of one column gives "[1, 2, 3, 4]".
  for (uint32_t c = 0; c < cols; c++) {
    if (c) os << ", ";
    printColumn(os, data + size_t(c) * rows, rows, elem);
  }
  os << "]";
}

void printComplex(std::ostream &os, std::complex<float> z)
{
  os << z.real() << "+" << z.imag() << "im";
}

void printReal(std::ostream &os, TypeTag t, float const *v)
{
  auto elem = [&os](float x) { os << x; };
  // This type uses Eigen's own formatter, one matrix row per text line, and leaves before the
  // precision is changed.
  if (t == typeMat3) {
    Eigen::Map<Eigen::Matrix3f const> m(v);
    os << m;
    return;
  }
  os.precision(3);
  if (t == typeVec2 || t == typeVec3 || t == typeVec4 || t == typeMat2 || t == typeMat4) {
    printColumns(os, v, t.rows(), t.cols(), elem);
    return;
  }
  if (t.cols() == 0) return;
  printColumns(os, v, t.rows(), t.cols(), elem);
}

void printValue(std::ostream &os, SheetNames const *sheet, BoxedPtr const &p)
{
  TypeTag t = p.type;
  // An error value is let through with a null pointer because its text needs no bytes; the other
  // kinds read through the pointer below.
  if (!p.p && !t.isError()) {
    // No bytes to show.
    os << "undef";
    return;
  }
  switch (t.kind()) {
    case TK_error: os << "<error>"; return;
    case TK_F: os << *static_cast<float const *>(p.p); return;
    case TK_CF: printComplex(os, *static_cast<std::complex<float> const *>(p.p)); return;
    case TK_bool: os << (*static_cast<uint8_t const *>(p.p) ? 1 : 0); return;
    case TK_mat: printReal(os, t, static_cast<float const *>(p.p)); return;
    case TK_cmat:
      os.precision(3);
      if (t.cols() == 0) return;
      printColumns(os, static_cast<std::complex<float> const *>(p.p), t.rows(), t.cols(),
                   [&os](std::complex<float> z) { printComplex(os, z); });
      return;
    case TK_string: os << cppEscape(static_cast<StrView const *>(p.p)->sv()); return;
    case TK_smat:
      if (t.rows() == 0 || t.cols() == 0) {
        os << "[]";
        return;
      }
      printColumns(os, static_cast<std::string_view const *>(p.p), t.rows(), t.cols(),
                   [&os](std::string_view s) { os << cppEscape(s); });
      return;
    case TK_Assoc: os << *static_cast<void *const *>(p.p); return;
    case TK_DrawOp:
    case TK_Check:
    case TK_SymbolSet:
    case TK_Beh:
    case TK_VideoFrame:
    case TK_Api:
      if (KindPrinter pr = kindPrinters()[t.kind()]) {
        pr(os, sheet, t, p.p);
      } else {
        os << typeName(t);
      }
      return;
    default: os << "undef"; return;
  }
}

SheetNames const *emptySheet()
{
  // Never destroyed: printing may happen while static objects are torn down.
  static SheetNames const *sheet = new SheetDoc();
  return sheet;
}

} // namespace

void setKindPrinter(TypeKind kind, KindPrinter printer)
{
  // A later call for the same kind replaces the earlier printer.
  kindPrinters()[kind & TypeTag::kindMask] = printer;
}

std::ostream &operator<<(std::ostream &os, WithSheet<BoxedPtr> const &p)
{
  printValue(os, p.sheet, p.it);
  return os;
}

std::ostream &operator<<(std::ostream &os, BoxedPtr const &p)
{
  printValue(os, emptySheet(), p);
  return os;
}

template <>
std::string repr<WithSheet<BoxedPtr>>(WithSheet<BoxedPtr> const &p)
{
  std::ostringstream os;
  os << p;
  return os.str();
}

std::string repr(BoxedRef const &ref, CellVals const *vals)
{
  // vals must not be null: it is dereferenced for its sheet.
  return repr(withSheet(ref.getPtr(vals), static_cast<SheetDoc const *>(vals->sheet)));
}
