#pragma once
// Plain byte layouts of the handle values that the core copies and converts (strings, checks,
// symbol sets, behaviours); the operations that give them meaning live elsewhere.
#include <cstdint>
#include <string_view>

// A string as values hold it: pointer, then length in bytes.
struct StrView {
  // The first character (not NUL-terminated in general).
  char const *data = nullptr;
  // Length in bytes.
  uint64_t size = 0;

  // The text as a standard view.
  std::string_view sv() const { return std::string_view(data ? data : "", size_t(size)); }
};
static_assert(sizeof(StrView) == 16);

// A check value: a pointer to a check whose first 32-bit field is its status (1 pass).
struct CheckPtrBytes {
  // The check, or null.
  void const *p = nullptr;
};
static_assert(sizeof(CheckPtrBytes) == 8);

// A symbol set: the first symbol, then a pointer to the further ones; empty when both are zero.
struct SymbolSetBytes {
  // The first symbol (0 for none).
  uint32_t first = 0;
  // Padding.
  uint32_t reserved = 0;
  // The further symbols, or null.
  void const *more = nullptr;
};
static_assert(sizeof(SymbolSetBytes) == 16);

// A behaviour: status (0 running, 1 fail, 2 success), then the symbol set of its actions.
struct BehBytes {
  // 0 running, 1 fail, 2 success.
  uint32_t status = 0;
  // Padding.
  uint32_t reserved = 0;
  // The actions asked for.
  SymbolSetBytes actions;
};
static_assert(sizeof(BehBytes) == 24);
