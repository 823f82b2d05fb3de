#pragma once
// Compiled values: where they live (ValScope), the value an emitter returns (ValSuite), typed offsets.
#include <cstdint>
#include <iosfwd>
#include <string>

#include "values/type_tag.h"

struct AstNode;

// Where a compiled value lives.
enum class ValScope : uint32_t {
  none = 0,      // no storage
  pad = 1,       // computed each step into a Pad, one layout per batch width
  constant = 2,  // computed while compiling, in the compiled sheet's constant area
  threaded = 3,  // printed "@thr"; not accepted by the value allocator
};

// "none", "pad", "constant", "threaded", else "scope(N)".
std::string scopeName(ValScope s);

// One emitted value: type, scope, offsets per batch width and the node it came from.
struct ValSuite {
  TypeTag type;
  ValScope scope = ValScope::none;
  // Pad scope: lane-0 offset in the layouts of widths 1, 4 and 8. Constant scope: entry 0 only.
  uint32_t ofs[3] = {0, 0, 0};
  AstNode const *node = nullptr;

  // Lane-0 offset for a batch width of 1, 4 or 8.
  template <int N>
  constexpr uint32_t ofsFor() const
  {
    static_assert(N == 1 || N == 4 || N == 8, "batch width must be 1, 4 or 8");
    return ofs[N == 1 ? 0 : N == 4 ? 1 : 2];
  }
  constexpr bool isPad() const { return scope == ValScope::pad; }
  constexpr bool isConstant() const { return scope == ValScope::constant; }
};

// An offset into a batch-1 Pad.
struct PadVal {
  TypeTag type;
  uint32_t ofs = 0;
};

// An offset into the constant area.
struct ConstantVal {
  TypeTag type;
  uint32_t ofs = 0;
};

// An offset of a threaded value.
struct ThreadedVal {
  TypeTag type;
  uint32_t ofs = 0;
};

// Writes the scope's name.
std::ostream &operator<<(std::ostream &os, ValScope s);
// Type name, "@pad" and offset.
std::ostream &operator<<(std::ostream &os, PadVal const &v);
// Type name, "@con" and offset.
std::ostream &operator<<(std::ostream &os, ConstantVal const &v);
// Type name, "@thr" and offset.
std::ostream &operator<<(std::ostream &os, ThreadedVal const &v);
// Type name, "@pad"/"@con"/"@thr" by scope and the width-1 offset; nothing for scope none.
std::ostream &operator<<(std::ostream &os, ValSuite const &v);
