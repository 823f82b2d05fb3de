/*
 * Builds, joins, searches and prints option lists in two forms: arena chains that borrow their
 * keys and values, and reference-counted chains that own them. The typed look-ups of both forms
 * rest on assoc(), which walks from the front and descends into joins, so the first match wins and
 * entries put in front hide those behind. They then check the type of the entry found; a mismatch
 * counts as absent, and the overloads with a default fall back to it. toShared() turns an arena
 * list into the owning form, which can outlive the arena.
 */
#include "runtime/assoc.h"

#include <climits>
#include <cmath>
#include <ostream>
#include <vector>

#include "base/text.h"
#include "runtime/arena.h"
#include "runtime/assoc_mats.h"
#include "runtime/value_print.h"
#include "values/value_layouts.h"

namespace {

// The text of a string value: entries hold strings as values do, pointer then length.
std::string_view stringValue(void const *p)
{
  return static_cast<StrView const *>(p)->sv();
}

} // namespace

// The key's text and the value's bytes are borrowed, so both must stay alive and in place as long
// as the list is read.
Assoc *Arena::mkAssoc(Assoc *next, std::string_view key, BoxedPtr value)
{
  return mk<Assoc>(Assoc{next, key, value});
}

AssocValue::~AssocValue()
{
  // Emptying next first leaves the member's own destruction nothing to release, so the loop below
  // does all the work.
  std::shared_ptr<AssocValue> rest = std::move(next);
  // An entry that someone else also holds ends the walk: dropping rest then only lowers its count,
  // and the tail stays intact for the other owner.
  while (rest && rest.use_count() == 1) {
    // The tail is detached before its entry is released, so that entry's destructor finds next
    // empty and does not recurse.
    std::shared_ptr<AssocValue> after = std::move(rest->next);
    rest = std::move(after);
  }
}

std::shared_ptr<AssocValue> mkAssoc(std::shared_ptr<AssocValue> next, std::string_view key, BoxedPtr value)
{
  auto ret = std::make_shared<AssocValue>();
  ret->next = std::move(next);
  ret->key = std::string(key);
  ret->value.type = value.type;
  ret->value.setp(value);
  return ret;
}

// With earlier {a=1, b=5} and later {a=2}, the result is a join holding {a=2} followed by a=1,
// b=5: a look-up of a gives 2 and one of b gives 5. Neither input list is changed or copied, so
// both must outlive the result.
Assoc *merge(Arena *arena, Assoc *earlier, Assoc *later)
{
  if (!earlier) return later;
  if (!later) return earlier;
  // An Assoc value points to a list pointer, not to the list itself, so later needs a slot of its
  // own in the arena.
  Assoc **slot = arena->mk<Assoc *>(later);
  return arena->mkAssoc(earlier, std::string_view(), BoxedPtr{typeAssoc, slot});
}

namespace {

// The nested list an Assoc-valued entry holds.
Assoc *nestedList(BoxedPtr const &v)
{
  return v.p ? *static_cast<Assoc *const *>(v.p) : nullptr;
}

// Both tests count: a list under a real key is an ordinary option, and its entries stay hidden
// from a search of the outer list.
bool isJoin(std::string_view key, TypeTag t)
{
  return key.empty() && t.isAssoc();
}

// The entry's value when it has the type kind; else nothing.
BoxedPtr const *valueOfKind(Assoc const *list, std::string_view key, TypeKind kind)
{
  Assoc const *e = assoc(list, key);
  // The first entry with the key decides. If it has another kind or no bytes the result is
  // nothing, even when an entry further back would fit.
  if (!e || e->value.type.kind() != kind || !e->value.p) return nullptr;
  return &e->value;
}

BoxedValue const *valueOfKind(std::shared_ptr<AssocValue> const &list, std::string_view key, TypeKind kind)
{
  AssocValue const *e = assoc(list, key);
  if (!e || e->value.type.kind() != kind || !e->value.p) return nullptr;
  return &e->value;
}

// x rounded toward minus infinity; nothing for NaN, and the int range's ends beyond it.
std::optional<int> floorToInt(float x)
{
  if (std::isnan(x)) return std::nullopt;
  // The range is checked in double, which holds both int limits exactly, because converting an
  // out-of-range float to int is undefined. So -0.5 gives -1, 2.7 gives 2 and 3e9 gives INT_MAX.
  double f = std::floor(double(x));
  if (f <= double(INT_MIN)) return INT_MIN;
  if (f >= double(INT_MAX)) return INT_MAX;
  return int(f);
}

} // namespace

Assoc const *assoc(Assoc const *list, std::string_view key)
{
  for (Assoc const *e = list; e; e = e->next) {
    if (e->key == key) return e;
    if (isJoin(e->key, e->value.type)) {
      // A miss inside the join does not end the search; it goes on with the entries behind the
      // join.
      if (Assoc const *hit = assoc(nestedList(e->value), key)) return hit;
    }
  }
  return nullptr;
}

std::optional<std::string_view> assoc_string_view(Assoc const *list, std::string_view key)
{
  if (auto *v = valueOfKind(list, key, TK_string)) return stringValue(v->p);
  return std::nullopt;
}

std::string_view assoc_string_view(Assoc const *list, std::string_view key, std::string_view def)
{
  return assoc_string_view(list, key).value_or(def);
}

std::optional<float> assoc_F(Assoc const *list, std::string_view key)
{
  if (auto *v = valueOfKind(list, key, TK_F)) return *static_cast<float const *>(v->p);
  return std::nullopt;
}

float assoc_F(Assoc const *list, std::string_view key, float def)
{
  return assoc_F(list, key).value_or(def);
}

std::optional<int> assoc_int(Assoc const *list, std::string_view key)
{
  if (auto x = assoc_F(list, key)) return floorToInt(*x);
  return std::nullopt;
}

int assoc_int(Assoc const *list, std::string_view key, int def)
{
  return assoc_int(list, key).value_or(def);
}

std::optional<bool> assoc_bool(Assoc const *list, std::string_view key)
{
  // NaN compares false, so it reads as a present false here, while assoc_int treats NaN as absent
  // and yields its default.
  if (auto x = assoc_F(list, key)) return *x >= 0.5f;
  return std::nullopt;
}

bool assoc_bool(Assoc const *list, std::string_view key, bool def)
{
  return assoc_bool(list, key).value_or(def);
}

std::optional<SmatView> assoc_smat(Assoc const *list, std::string_view key)
{
  if (auto *v = valueOfKind(list, key, TK_smat)) {
    // The dimensions come from the value's type, and the view shares the entry's storage.
    return SmatView{static_cast<std::string_view *>(v->p), v->type.rows(), v->type.cols()};
  }
  return std::nullopt;
}

std::optional<std::pair<float, float>> assoc_range(Assoc const *list, std::string_view key)
{
  Assoc const *e = assoc(list, key);
  if (!e || !e->value.p) return std::nullopt;
  // The pointer is read only after one of the type tests below has matched.
  auto const *f = static_cast<float const *>(e->value.p);
  if (e->value.type == typeVec2) return std::make_pair(f[0], f[1]);
  // A single number is a half-width around zero: 3 gives (-3, 3). A negative one gives its ends in
  // descending order, -3 becoming (3, -3).
  if (e->value.type.isF()) return std::make_pair(-f[0], f[0]);
  return std::nullopt;
}

Assoc *assoc_assoc(Assoc const *list, std::string_view key)
{
  if (auto *v = valueOfKind(list, key, TK_Assoc)) return nestedList(*v);
  return nullptr;
}

namespace {

template <typename Vec>
std::optional<Vec> exactValue(Assoc const *list, std::string_view key, TypeTag t)
{
  Assoc const *e = assoc(list, key);
  if (!e || !(e->value.type == t) || !e->value.p) return std::nullopt;
  // The floats are copied out through a map that assumes no alignment, so the result does not
  // depend on the list's lifetime.
  return Vec(Eigen::Map<Vec const>(static_cast<float const *>(e->value.p)));
}

} // namespace

std::optional<Eigen::Vector2f> assoc_vec2(Assoc const *list, std::string_view key)
{
  return exactValue<Eigen::Vector2f>(list, key, typeVec2);
}

std::optional<Eigen::Vector4f> assoc_vec4(Assoc const *list, std::string_view key)
{
  return exactValue<Eigen::Vector4f>(list, key, typeVec4);
}

std::optional<Eigen::Vector4f> assoc_rgba(Assoc const *list, std::string_view key)
{
  return exactValue<Eigen::Vector4f>(list, key, typeVec4);
}

std::optional<Eigen::Matrix4f> assoc_mat4(Assoc const *list, std::string_view key)
{
  return exactValue<Eigen::Matrix4f>(list, key, typeMat4);
}

std::shared_ptr<AssocValue> toShared(Assoc const *list)
{
  // Built from the tail forward, so long lists need no deep recursion.
  std::vector<Assoc const *> entries;
  for (Assoc const *e = list; e; e = e->next) entries.push_back(e);
  std::shared_ptr<AssocValue> ret;
  // Each new entry takes the chain built so far as its tail, so walking the entries backwards
  // restores their original order.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) ret = mkAssoc(ret, (*it)->key, (*it)->value);
  return ret;
}

// The result points into the list without owning it, so some reference to the list must be held
// while it is used.
AssocValue const *assoc(std::shared_ptr<AssocValue> list, std::string_view key)
{
  for (AssocValue const *e = list.get(); e; e = e->next.get()) {
    if (e->key == key) return e;
    if (isJoin(e->key, e->value.type)) {
      if (auto const *nested = e->value.assoc()) {
        if (AssocValue const *hit = assoc(*nested, key)) return hit;
      }
    }
  }
  return nullptr;
}

std::optional<std::string_view> assoc_string_view(std::shared_ptr<AssocValue> list, std::string_view key)
{
  // The view refers to the entry's own string, so the caller must keep a reference to the list for
  // as long as it uses the text.
  if (auto *v = valueOfKind(list, key, TK_string)) return std::string_view(*v->str());
  return std::nullopt;
}

std::string_view assoc_string_view(std::shared_ptr<AssocValue> list, std::string_view key, std::string_view def)
{
  return assoc_string_view(std::move(list), key).value_or(def);
}

std::optional<float> assoc_F(std::shared_ptr<AssocValue> list, std::string_view key)
{
  if (auto *v = valueOfKind(list, key, TK_F)) return *v->f();
  return std::nullopt;
}

float assoc_F(std::shared_ptr<AssocValue> list, std::string_view key, float def)
{
  return assoc_F(std::move(list), key).value_or(def);
}

std::optional<int> assoc_int(std::shared_ptr<AssocValue> list, std::string_view key)
{
  if (auto x = assoc_F(std::move(list), key)) return floorToInt(*x);
  return std::nullopt;
}

int assoc_int(std::shared_ptr<AssocValue> list, std::string_view key, int def)
{
  return assoc_int(std::move(list), key).value_or(def);
}

std::optional<bool> assoc_bool(std::shared_ptr<AssocValue> list, std::string_view key)
{
  if (auto x = assoc_F(std::move(list), key)) return *x >= 0.5f;
  return std::nullopt;
}

bool assoc_bool(std::shared_ptr<AssocValue> list, std::string_view key, bool def)
{
  return assoc_bool(std::move(list), key).value_or(def);
}

std::optional<SmatView> assoc_smat(std::shared_ptr<AssocValue> list, std::string_view key)
{
  if (auto *v = valueOfKind(list, key, TK_smat)) return v->smat();
  return std::nullopt;
}

std::optional<Eigen::Matrix4f> assoc_mat4(std::shared_ptr<AssocValue> list, std::string_view key)
{
  AssocValue const *e = assoc(std::move(list), key);
  if (!e || !(e->value.type == typeMat4) || !e->value.p) return std::nullopt;
  return Eigen::Matrix4f(Eigen::Map<Eigen::Matrix4f const>(e->value.matData()));
}

std::shared_ptr<AssocValue> assoc_assoc(std::shared_ptr<AssocValue> list, std::string_view key)
{
  // Returns a further owner of the nested list, which therefore stays alive even if the outer list
  // is released.
  if (auto *v = valueOfKind(list, key, TK_Assoc)) return *v->assoc();
  return nullptr;
}

std::ostream &operator<<(std::ostream &os, WithSheet<Assoc *> const &list)
{
  // Only the opening brace is written here; printAssoc writes the closing one.
  os << "{";
  printAssoc(os, list.sheet, list.it, "");
  return os;
}

void printAssoc(std::ostream &os, SheetNames const *sheet, Assoc const *list, std::string_view sep)
{
  for (Assoc const *e = list; e; e = e->next) {
    os << sep;
    // Just the first entry gets the caller's separator; the following ones get a comma.
    sep = ", ";
    if (e->value.type.isAssoc()) {
      // A join stands for its entries; a list given under a key keeps its key.
      if (isJoin(e->key, e->value.type)) {
        // A list b joined in front of an entry a prints in the shape {&{b=...}, a=...}, which
        // shows the order a look-up follows.
        os << "&";
      } else {
        os << e->key << "=";
      }
      os << "{";
      // The empty separator keeps a comma from following the brace, and the nested call closes
      // that brace itself. An empty nested list prints as {}.
      printAssoc(os, sheet, nestedList(e->value), "");
    } else if (e->value.type.isString() && e->value.p) {
      os << e->key << "=" << cppEscape(stringValue(e->value.p));
    } else {
      os << e->key << "=" << withSheet(e->value, sheet);
    }
  }
  os << "}";
}
