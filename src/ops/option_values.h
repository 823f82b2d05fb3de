#pragma once
// The value copies that option-list entries point at, shared by folded lists and run-time kernels.
#include <string_view>

#include "runtime/boxed.h"

struct Arena;
struct Assoc;

// True for a value type an option entry accepts after matching (F, string, real and string
// vectors and matrices, Assoc).
bool optionValueAccepted(TypeTag t);

// Copies one value of type t at src (laid out as in a Pad or CellVals) into arena the way an option entry holds it; returns the
// entry's tagged pointer. Strings get their own text; string matrices share their texts; a nested
// list is held through a slot with its first-entry pointer.
BoxedPtr copyOptionValue(Arena &arena, TypeTag t, void const *src);

// A new entry in front of next with the key view as given, holding a copy of the value.
Assoc *mkOptionEntry(Arena &arena, Assoc *next, std::string_view key, TypeTag t, void const *src);
