#pragma once
// The names a sheet gives its cells, symbols and parameters, and values paired with their sheet
// so that printers can name the cells they refer to.
#include <string>

// What printers ask of a sheet; the sheet document fills it in.
struct SheetNames {
  // The cell's name; std::out_of_range for an index beyond the cells (-1 included).
  virtual std::string const &cellNameAt(unsigned cell) const = 0;
  // The cell's name, or null for an index beyond the cells.
  virtual std::string const *findCellName(unsigned cell) const = 0;
  // The symbol's name, or null for an index beyond the symbols.
  virtual std::string const *findSymbolName(unsigned symbol) const = 0;
  // "null" for -1, cell name "@" position in the cell's list, or "param" and p when not listed.
  virtual std::string getParamDesc(unsigned p) const = 0;

protected:
  ~SheetNames() = default;
};

// `it` printed in the context of `sheet`.
template <typename T>
struct WithSheet {
  T it;
  SheetNames const *sheet;
};

// Pairs a value with its sheet for printing.
template <typename T>
WithSheet<T> withSheet(T it, SheetNames const *sheet)
{
  return WithSheet<T>{it, sheet};
}
