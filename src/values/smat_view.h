#pragma once
// A view of a column-major matrix of string views held elsewhere.
#include <cstdint>
#include <string_view>

// Data pointer, rows and cols of a string matrix; owns neither the views nor their texts.
struct SmatView {
  // The first element; column-major.
  std::string_view *data = nullptr;
  // Rows and cols of the matrix.
  uint32_t rows = 0;
  uint32_t cols = 0;

  // The element at row r, column c.
  std::string_view &operator()(uint32_t r, uint32_t c) const { return data[size_t(c) * rows + r]; }
  // Number of elements.
  size_t size() const { return size_t(rows) * cols; }
};
