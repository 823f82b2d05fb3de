#pragma once
// A value paired with its sheet, so that printers can name the cells it refers to.

struct Sheet;

// `it` printed in the context of `sheet`.
template <typename T>
struct WithSheet {
  T it;
  Sheet const *sheet;
};

// Pairs a value with its sheet for printing.
template <typename T>
WithSheet<T> withSheet(T it, Sheet const *sheet)
{
  return WithSheet<T>{it, sheet};
}
