#include "ops/option_values.h"

#include <cstring>

#include "runtime/arena.h"
#include "runtime/assoc.h"
#include "runtime/smat_view.h"

bool optionValueAccepted(TypeTag t)
{
  switch (t.kind()) {
    case TK_F:
    case TK_string:
    case TK_Assoc: return true;
    case TK_mat:
    case TK_smat: return t.isComplete();
    default: return false;
  }
}

namespace {

// n bytes copied to a fresh block of the given alignment.
void *copyBytes(Arena &arena, size_t align, void const *src, size_t n)
{
  void *p = arena.alloc(align, n);
  std::memcpy(p, src, n);
  return p;
}

} // namespace

BoxedPtr copyOptionValue(Arena &arena, TypeTag t, void const *src)
{
  switch (t.kind()) {
    case TK_F: return BoxedPtr{typeF, copyBytes(arena, 4, src, 4)};
    case TK_string: {
      std::string_view text = arena.strdupview(*static_cast<std::string_view const *>(src));
      return BoxedPtr{typeString, arena.mk<std::string_view>(text)};
    }
    case TK_mat: {
      if (t == typeVec2) return BoxedPtr{typeVec2, copyBytes(arena, 4, src, 8)};
      if (t == typeVec4) return BoxedPtr{typeVec4, copyBytes(arena, 16, src, 16)};
      if (t == typeMat4) return BoxedPtr{typeMat4, copyBytes(arena, 16, src, 64)};
      // Sized tag over the copied elements: what the look-ups, printers and shared form read.
      return BoxedPtr{t, copyBytes(arena, 16, src, size_t(t.nElem()) * 4)};
    }
    case TK_smat: {
      SmatView from{const_cast<std::string_view *>(static_cast<std::string_view const *>(src)), t.rows(), t.cols()};
      SmatView copy = arena.mkSmat(from);
      return BoxedPtr{t, copy.data};
    }
    case TK_Assoc: return BoxedPtr{typeAssoc, arena.mk<Assoc *>(*static_cast<Assoc *const *>(src))};
    default: return BoxedPtr{typeUndef, nullptr};
  }
}

Assoc *mkOptionEntry(Arena &arena, Assoc *next, std::string_view key, TypeTag t, void const *src)
{
  BoxedPtr v = copyOptionValue(arena, t, src);
  return arena.mkAssoc(next, key, v);
}
