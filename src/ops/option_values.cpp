#include "ops/option_values.h"

#include <cstring>
#include <new>

#include "runtime/arena.h"
#include "runtime/assoc.h"
#include "values/value_layouts.h"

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
      // The entry's own copy of the text, NUL-terminated, under a (pointer, length) view.
      StrView from;
      std::memcpy(&from, src, sizeof from);
      std::string_view text = arena.strdupview(from.sv());
      return BoxedPtr{typeString, arena.mk<StrView>(StrView{text.data(), text.size()})};
    }
    case TK_mat: {
      if (t == typeVec2) return BoxedPtr{typeVec2, copyBytes(arena, 4, src, 8)};
      if (t == typeVec4) return BoxedPtr{typeVec4, copyBytes(arena, 16, src, 16)};
      if (t == typeMat4) return BoxedPtr{typeMat4, copyBytes(arena, 16, src, 64)};
      // Sized tag over the copied elements: what the look-ups, printers and shared form read.
      return BoxedPtr{t, copyBytes(arena, 16, src, size_t(t.nElem()) * 4)};
    }
    case TK_smat: {
      // The views are copied as the string-matrix look-ups read them; the texts are shared.
      size_t n = t.nElem();
      auto *views = static_cast<std::string_view *>(arena.alloc(16, n * sizeof(std::string_view)));
      for (size_t i = 0; i < n; i++) {
        StrView from;
        std::memcpy(&from, static_cast<uint8_t const *>(src) + i * sizeof from, sizeof from);
        new (&views[i]) std::string_view(from.sv());
      }
      return BoxedPtr{t, views};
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
