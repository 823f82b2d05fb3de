#pragma once
// Option lists: arena chains of named values, joins, typed look-ups and the shared form.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "formula/with_sheet.h"
#include "runtime/boxed.h"
#include "runtime/boxed_value.h"
#include "values/smat_view.h"

struct Arena;
struct SheetNames;

// One entry of an option list in an arena; the list is a pointer to its first entry, null when empty.
// An entry with an empty key and an Assoc value is a join standing for all of its nested list's entries.
struct Assoc {
  // The rest of the list.
  Assoc *next = nullptr;
  // The option name; the text is not owned.
  std::string_view key;
  // The option's value; the bytes are not owned.
  BoxedPtr value;
};
static_assert(sizeof(Assoc) == 40, "an entry is next, key view and typed value pointer");

// One entry of a shared, reference-counted option list that owns its key and value.
struct AssocValue {
  // The rest of the list.
  std::shared_ptr<AssocValue> next;
  // The option name.
  std::string key;
  // A copy of the option's value; a nested list in its shared form.
  BoxedValue value;

  // Releases the rest of the list entry by entry, so long lists do not recurse.
  ~AssocValue();
};

// A new shared entry in front of next, with a copy of key and of the value.
std::shared_ptr<AssocValue> mkAssoc(std::shared_ptr<AssocValue> next, std::string_view key, BoxedPtr value);

// The later list joined in front of the earlier one (one new entry in arena; either list alone when
// the other is empty).
Assoc *merge(Arena *arena, Assoc *earlier, Assoc *later);

// The first entry holding key, searching inside joins; null when none.
Assoc const *assoc(Assoc const *list, std::string_view key);
// The string option, or nothing when absent or not a string.
std::optional<std::string_view> assoc_string_view(Assoc const *list, std::string_view key);
// The string option, or def.
std::string_view assoc_string_view(Assoc const *list, std::string_view key, std::string_view def);
// The F option, or nothing.
std::optional<float> assoc_F(Assoc const *list, std::string_view key);
// The F option, or def.
float assoc_F(Assoc const *list, std::string_view key, float def);
// The F option rounded toward minus infinity, or nothing.
std::optional<int> assoc_int(Assoc const *list, std::string_view key);
// The same, or def.
int assoc_int(Assoc const *list, std::string_view key, int def);
// The F option as true when at least 0.5, or nothing.
std::optional<bool> assoc_bool(Assoc const *list, std::string_view key);
// The same, or def.
bool assoc_bool(Assoc const *list, std::string_view key, bool def);
// The string vector or matrix option, or nothing.
std::optional<SmatView> assoc_smat(Assoc const *list, std::string_view key);
// A vec2 option as (first, second), or an F option x as (-x, x); else nothing.
std::optional<std::pair<float, float>> assoc_range(Assoc const *list, std::string_view key);
// The nested list under key; null when absent or not a list.
Assoc *assoc_assoc(Assoc const *list, std::string_view key);

// The shared form of an arena list, entries in the same order; empty for the empty list.
std::shared_ptr<AssocValue> toShared(Assoc const *list);

// The first shared entry holding key, searching inside joins; null when none.
AssocValue const *assoc(std::shared_ptr<AssocValue> list, std::string_view key);
// The string option (a view of the entry's own text), or nothing.
std::optional<std::string_view> assoc_string_view(std::shared_ptr<AssocValue> list, std::string_view key);
// The string option, or def.
std::string_view assoc_string_view(std::shared_ptr<AssocValue> list, std::string_view key, std::string_view def);
// The F option, or nothing.
std::optional<float> assoc_F(std::shared_ptr<AssocValue> list, std::string_view key);
// The F option, or def.
float assoc_F(std::shared_ptr<AssocValue> list, std::string_view key, float def);
// The F option rounded toward minus infinity, or nothing.
std::optional<int> assoc_int(std::shared_ptr<AssocValue> list, std::string_view key);
// The same, or def.
int assoc_int(std::shared_ptr<AssocValue> list, std::string_view key, int def);
// The F option as true when at least 0.5, or nothing.
std::optional<bool> assoc_bool(std::shared_ptr<AssocValue> list, std::string_view key);
// The same, or def.
bool assoc_bool(std::shared_ptr<AssocValue> list, std::string_view key, bool def);
// The string vector or matrix option, or nothing.
std::optional<SmatView> assoc_smat(std::shared_ptr<AssocValue> list, std::string_view key);
// The nested shared list under key; empty when absent or not a list.
std::shared_ptr<AssocValue> assoc_assoc(std::shared_ptr<AssocValue> list, std::string_view key);

// "{" then the entries (see printAssoc).
std::ostream &operator<<(std::ostream &os, WithSheet<Assoc *> const &list);
// The entries from list on, each after sep, then "}": key=value, a join as "&{...}".
void printAssoc(std::ostream &os, SheetNames const *sheet, Assoc const *list, std::string_view sep);
