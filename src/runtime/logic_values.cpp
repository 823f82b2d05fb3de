/*
 * Builds test results as trees of arena records, performs set algebra on symbol lists, combines
 * behaviour outcomes and prints all three. Leaf checks come first, then the and, or and not
 * functions wrap them; each parent stores pointers to its operands, so the arena memory must stay
 * valid while the tree is in use. The timed checks compare the lane's tick in CpuState with
 * rounded times and append failing cells to the lane's flaggedCells. Sets share their tails, so a
 * cell must not change once linked. List order carries no meaning, and code that needs order sorts
 * a scratch copy. Sequencing and fallback merge their symbols through op_union.
 */
#include "runtime/logic_values.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "base/log.h"
#include "runtime/cpu_state.h"
#include "runtime/sheet_program.h"

namespace {

// Only the common head is written here. The memory comes from the arena with no constructor run,
// so the caller must fill in every operand field before the record is read.
template <typename T>
T *mkRec(Arena *arena, CheckStatus status, CheckType type)
{
  T *r = static_cast<T *>(arena->alloc(alignof(T), sizeof(T)));
  r->status = status;
  r->type = type;
  return r;
}

Check const *mkBinary(Arena *arena, CheckStatus s, CheckType t, Check const *l, Check const *r)
{
  auto *c = mkRec<CheckBinary>(arena, s, t);
  c->left = l;
  c->right = r;
  return c;
}

// A null check does not count as failed, which matches checkStatusOf reading null as notnow.
bool failed(Check const *c) { return c && c->status == Check_fail; }

// round(t / dt) in single precision, halves away from zero.
float tickOf(CpuState &st, float t) { return std::round(t / st.compiled->dt); }

} // namespace

Check const *op_check_bool(Arena *arena, float x)
{
  auto *c = mkRec<CheckBool>(arena, x >= 0.5f ? Check_pass : Check_fail, CheckType_bool);
  c->value = x;
  return c;
}

// The caller has already decided pass; the operands are kept for printing and for findRange and
// are not compared again here.
Check const *op_check_compare(Arena *arena, AstType op, bool pass, float lhs, float rhs)
{
  auto *c = mkRec<CheckCompare>(arena, pass ? Check_pass : Check_fail, CheckType_compare);
  c->op = op;
  c->lhs = lhs;
  c->rhs = rhs;
  return c;
}

Check const *op_not(Arena *arena, Check const *inner)
{
  // A null or notnow inner gives pass, so the result is never notnow: negating a test whose time
  // has not come reads as passed.
  auto *c = mkRec<CheckNot>(arena, inner && inner->status == Check_pass ? Check_fail : Check_pass, CheckType_not);
  c->inner = inner;
  return c;
}

Check const *op_and(Arena *arena, Check const *left, Check const *right)
{
  CheckStatus l = checkStatusOf(left), r = checkStatusOf(right);
  CheckStatus s;
  // Fail wins over everything, and notnow is neutral beside a decided side: pass with notnow gives
  // pass, fail with notnow gives fail, and the result is notnow only when both sides are.
  if (l == Check_fail || r == Check_fail) s = Check_fail;
  else if (l == Check_notnow && r == Check_notnow) s = Check_notnow;
  else if (l == Check_pass || r == Check_pass) s = Check_pass;
  else {
    SyncLogger() << "op_and(Checkp, Checkp): unhandled types " << l << " " << r;
    return nullptr;
  }
  return mkBinary(arena, s, CheckType_and, left, right);
}

Check const *op_or(Arena *arena, Check const *left, Check const *right)
{
  CheckStatus l = checkStatusOf(left), r = checkStatusOf(right);
  CheckStatus s;
  // Mirror image of op_and: one pass decides the result, and a notnow side does not hide a
  // failure, so fail with notnow gives fail.
  if (l == Check_pass || r == Check_pass) s = Check_pass;
  else if (l == Check_notnow && r == Check_notnow) s = Check_notnow;
  else if (l == Check_fail || r == Check_fail) s = Check_fail;
  else {
    SyncLogger() << "op_or(Checkp, Checkp): unhandled types " << l << " " << r;
    return nullptr;
  }
  return mkBinary(arena, s, CheckType_or, left, right);
}

bool op_at(CpuState &st, float time, int lane)
{
  // Comparing whole ticks avoids testing float times for equality. With dt = 0.5, a time of 1.25
  // gives 2.5, which rounds to 3, so this holds at tick 3.
  return tickOf(st, time) == float(st.tick[lane]);
}

Check const *op_checkat(CpuState &st, float time, Check const *inner, int lane, unsigned cell)
{
  // Off the tick the record is still built and keeps inner, but its status stays notnow and a
  // failing inner is not flagged.
  CheckStatus s = Check_notnow;
  if (op_at(st, time, lane)) {
    // The cell is appended without looking for an earlier entry, so a cell that fails in several
    // calls appears several times until the list is cleared.
    if (failed(inner)) st.flaggedCells[lane].push_back(cell);
    s = checkStatusOf(inner);
  }
  auto *c = mkRec<CheckAt>(st.arena, s, CheckType_at);
  c->time = time;
  c->inner = inner;
  return c;
}

Check const *op_checkbetween(CpuState &st, float t0, float t1, Check const *inner, int lane, unsigned cell)
{
  float r0 = tickOf(st, t0), r1 = tickOf(st, t1), k = float(st.tick[lane]);
  CheckStatus s = Check_notnow;
  // Both ends are inclusive after rounding. With dt = 0.5, a window from 1 to 2 covers ticks 2, 3
  // and 4; if r0 exceeds r1, no tick matches and the status stays notnow.
  if (r0 <= k && k <= r1) {
    if (failed(inner)) st.flaggedCells[lane].push_back(cell);
    s = checkStatusOf(inner);
  }
  auto *c = mkRec<CheckBetween>(st.arena, s, CheckType_between);
  c->t0 = t0;
  c->t1 = t1;
  c->inner = inner;
  return c;
}

Check const *op_checkalways(CpuState &st, Check const *inner, int lane, unsigned cell)
{
  // No tick test and no wrapping record: inner is judged on every call, and its own pointer is
  // handed back, null included.
  if (failed(inner)) st.flaggedCells[lane].push_back(cell);
  return inner;
}

std::optional<CheckRangeResult> findRange(Check const *c)
{
  // at and between records are looked through at any depth.
  while (c && (c->type == CheckType_at || c->type == CheckType_between)) {
    c = c->type == CheckType_at ? static_cast<CheckAt const *>(c)->inner : static_cast<CheckBetween const *>(c)->inner;
  }
  // Running out of records on a null inner ends here too, as does any other kind, such as or and
  // not.
  if (!c || c->type != CheckType_and) return std::nullopt;
  auto const *b = static_cast<CheckBinary const *>(c);
  auto lowish = [](Check const *x) {
    if (!x || x->type != CheckType_compare) return false;
    AstType op = static_cast<CheckCompare const *>(x)->op;
    return op == AstType::lt || op == AstType::le;
  };
  if (!lowish(b->left) || !lowish(b->right)) return std::nullopt;
  auto const *l = static_cast<CheckCompare const *>(b->left);
  auto const *r = static_cast<CheckCompare const *>(b->right);
  // The two compares must share the middle value: 1 < 2 and 2 <= 3 give low 1, value 2, high 3.
  // The match is by value, not by expression, and a NaN in the middle yields no range. Whether a
  // bound was strict is not kept, nor is the status consulted.
  if (!(l->rhs == r->lhs)) return std::nullopt;
  return CheckRangeResult{l->lhs, l->rhs, r->rhs};
}

std::ostream &operator<<(std::ostream &os, CheckStatus const &s)
{
  switch (s) {
    case Check_notnow: return os << "notnow";
    case Check_pass: return os << "pass";
    case Check_fail: return os << "fail";
  }
  // The cast to an integer matters: streaming s itself would call this same function again without
  // end.
  return os << "CheckStatus(" << uint32_t(s) << ")";
}

std::ostream &operator<<(std::ostream &os, CheckType const &t)
{
  // Indexed by the enum's value, so the order must follow CheckType, and a new kind needs both a
  // name here and a higher bound in the test below.
  static char const *const names[] = {"range", "compare", "and", "or", "not", "at", "between", "bool"};
  if (uint32_t(t) < 8) return os << names[t];
  return os << "CheckType(" << uint32_t(t) << ")";
}

std::ostream &operator<<(std::ostream &os, FailureCountType const &t)
{
  if (t == FailureCount_numCells) return os << "FailureCount_numCells";
  if (t == FailureCount_time) return os << "FailureCount_time";
  return os << "FailureCount(" << uint32_t(t) << ")";
}

std::ostream &operator<<(std::ostream &os, Check const *const &c)
{
  // Operands are streamed as Check const pointers, which selects this overload again and prints
  // the tree recursively; a missing operand ends the recursion as "null".
  if (!c) return os << "null";
  switch (c->type) {
    case CheckType_range: {
      auto const *r = static_cast<CheckRange const *>(c);
      return os << "range(" << c->status << ", " << r->v[0] << ", " << r->v[1] << ", " << r->v[2] << ")";
    }
    case CheckType_compare: {
      auto const *r = static_cast<CheckCompare const *>(c);
      return os << "compare(" << c->status << ", " << r->op << ", " << r->lhs << ", " << r->rhs << ")";
    }
    case CheckType_and:
    case CheckType_or: {
      auto const *r = static_cast<CheckBinary const *>(c);
      return os << (c->type == CheckType_and ? "and(" : "or(") << c->status << ", " << r->left << ", " << r->right
                << ")";
    }
    case CheckType_not:
      return os << "not(" << c->status << ", " << static_cast<CheckNot const *>(c)->inner << ")";
    case CheckType_at: {
      auto const *r = static_cast<CheckAt const *>(c);
      return os << "at(" << c->status << ", " << r->time << ", " << r->inner << ")";
    }
    case CheckType_between: {
      auto const *r = static_cast<CheckBetween const *>(c);
      return os << "between(" << c->status << ", " << r->t0 << ", " << r->t1 << ", " << r->inner << ")";
    }
    case CheckType_bool:
      return os << "bool(" << c->status << ", " << static_cast<CheckBool const *>(c)->value << ")";
  }
  return os << "?";
}

// Symbol sets. Merging paths sort members in arena scratch memory: no heap allocation per step.

namespace {

size_t countCells(SymbolSet s)
{
  // Counts cells, not members: the inline cell counts even when the set is empty, and cells
  // holding 0 count too. The result is therefore an upper bound fit for sizing scratch space.
  size_t n = 1;
  for (SymbolSet const *p = s.rest; p; p = p->rest) n++;
  return n;
}

// Scratch symbols on the stack, on the heap only past a size no sheet's sets reach in practice.
struct Scratch {
  static constexpr size_t inlineCount = 32;
  VeskSymbol inl[inlineCount];
  std::vector<VeskSymbol> heap;
  // Points into this very object or its own vector, which is why copying is deleted: a copied
  // pointer would still refer to the source's storage. The vector must not be resized after
  // construction either.
  VeskSymbol *v = inl;

  explicit Scratch(size_t n)
  {
    if (n > inlineCount) {
      heap.resize(n);
      v = heap.data();
    }
  }
  Scratch(Scratch const &) = delete;
  Scratch &operator=(Scratch const &) = delete;
};

// The members of s, sorted ascending, in scratch memory; nothing is taken from the arena.
struct SortedMembers : Scratch {
  size_t n = 0;

  explicit SortedMembers(SymbolSet s) : Scratch(countCells(s))
  {
    // Zeros are dropped, so n may be below the cell count, while duplicates are kept. A list of 5,
    // 0, 3 ends as 3, 5 with n = 2.
    if (s.first) v[n++] = s.first;
    for (SymbolSet const *p = s.rest; p; p = p->rest) {
      if (p->first) v[n++] = p->first;
    }
    std::sort(v, v + n);
  }
  VeskSymbol const *begin() const { return v; }
  VeskSymbol const *end() const { return v + n; }
};

// A fresh list of v[0..n): first inline, the rest in records built from the last to the second.
SymbolSet buildList(Arena *arena, VeskSymbol const *v, size_t n)
{
  SymbolSet ret;
  if (n == 0) return ret;
  SymbolSet const *rest = nullptr;
  // Going backwards lets each record point to a finished successor. For 3, 5, 9 the record for 9
  // is made first, then 5 pointing to it, and 3 stays inline; the loop stops before index 0, so
  // one symbol needs no record.
  for (size_t i = n; i-- > 1;) {
    auto *cell = static_cast<SymbolSet *>(arena->alloc(alignof(SymbolSet), sizeof(SymbolSet)));
    *cell = SymbolSet{v[i], 0, rest};
    rest = cell;
  }
  ret.first = v[0];
  ret.rest = rest;
  return ret;
}

bool member(SymbolSet s, VeskSymbol x)
{
  // Without this test, 0 would match the unused first field of an empty set.
  if (x == 0) return false;
  if (s.first == x) return true;
  for (SymbolSet const *p = s.rest; p; p = p->rest) {
    if (p->first == x) return true;
  }
  return false;
}

// One symbol in front of a copy of the set's first cell (the set's rest is shared).
SymbolSet prepend(Arena *arena, VeskSymbol x, SymbolSet s)
{
  auto *cell = static_cast<SymbolSet *>(arena->alloc(alignof(SymbolSet), sizeof(SymbolSet)));
  *cell = s;
  return SymbolSet{x, 0, cell};
}

} // namespace

std::vector<VeskSymbol> setToVec(SymbolSet s)
{
  std::vector<VeskSymbol> v;
  if (s.first) v.push_back(s.first);
  for (SymbolSet const *p = s.rest; p; p = p->rest) {
    if (p->first) v.push_back(p->first);
  }
  return v;
}

SymbolSet vecToSet(Arena *arena, std::vector<VeskSymbol> const &v)
{
  // Nothing is sorted, filtered or merged, so the vector should hold distinct, non-zero symbols
  // for the result to behave as a set.
  return buildList(arena, v.data(), v.size());
}

SymbolSet op_union(Arena *arena, SymbolSet a, SymbolSet b)
{
  if (a.empty()) return b;
  if (b.empty()) return a;
  // With empty sets gone, a set without rest has exactly one non-zero member. These shortcuts cost
  // at most one record but leave the list unsorted: 7 joined with 2, 9 gives 7, 2, 9.
  if (!a.rest) return member(b, a.first) ? b : prepend(arena, a.first, b);
  if (!b.rest) return member(a, b.first) ? a : prepend(arena, b.first, a);
  SortedMembers va(a), vb(b);
  // Room for the case of no common member. Merging 2, 5 with 5, 9 writes 2, 5, 9, and only the
  // final list takes arena memory.
  Scratch out(va.n + vb.n);
  size_t n = size_t(std::set_union(va.begin(), va.end(), vb.begin(), vb.end(), out.v) - out.v);
  return buildList(arena, out.v, n);
}

SymbolSet op_union(Arena *arena, VeskSymbol a, SymbolSet b)
{
  if (a == 0) return b;
  if (b.empty()) return SymbolSet{a, 0, nullptr};
  if (member(b, a)) return b;
  return prepend(arena, a, b);
}

SymbolSet op_union(Arena *arena, SymbolSet a, VeskSymbol b) { return op_union(arena, b, a); }

SymbolSet op_union(Arena *arena, VeskSymbol a, VeskSymbol b)
{
  // Also covers two zeros, since a first of 0 with no rest is the empty set.
  if (a == 0 || a == b) return SymbolSet{b, 0, nullptr};
  if (b == 0) return SymbolSet{a, 0, nullptr};
  auto *cell = static_cast<SymbolSet *>(arena->alloc(alignof(SymbolSet), sizeof(SymbolSet)));
  *cell = SymbolSet{b, 0, nullptr};
  return SymbolSet{a, 0, cell};
}

SymbolSet op_intersection(Arena *arena, SymbolSet a, SymbolSet b)
{
  if (a.empty() || b.empty()) return SymbolSet{};
  SortedMembers va(a), vb(b);
  // An intersection cannot outgrow the smaller operand, so this size always suffices.
  Scratch out(std::min(va.n, vb.n) + 1);
  size_t n = size_t(std::set_intersection(va.begin(), va.end(), vb.begin(), vb.end(), out.v) - out.v);
  return buildList(arena, out.v, n);
}

SymbolSet op_intersection(Arena *, VeskSymbol a, SymbolSet b)
{
  return member(b, a) ? SymbolSet{a, 0, nullptr} : SymbolSet{};
}

SymbolSet op_intersection(Arena *arena, SymbolSet a, VeskSymbol b) { return op_intersection(arena, b, a); }

SymbolSet op_intersection(Arena *, VeskSymbol a, VeskSymbol b)
{
  return a != 0 && a == b ? SymbolSet{a, 0, nullptr} : SymbolSet{};
}

bool op_eq(Arena *, SymbolSet a, SymbolSet b)
{
  if (!a.rest && !b.rest) return a.first == b.first;
  // Sorting makes list order irrelevant, so 7, 2, 9 equals 2, 7, 9. The four-iterator std::equal
  // also returns false for different lengths instead of reading past the shorter one.
  SortedMembers va(a), vb(b);
  return std::equal(va.begin(), va.end(), vb.begin(), vb.end());
}

// Symbol 0 equals the empty set here, unlike in member, where 0 is never found.
bool op_eq(Arena *, VeskSymbol a, SymbolSet b) { return a == b.first && !b.rest; }
bool op_eq(Arena *, SymbolSet a, VeskSymbol b) { return b == a.first && !a.rest; }
bool op_eq(Arena *, VeskSymbol a, VeskSymbol b) { return a == b; }

bool op_hasany(Arena *, SymbolSet a, SymbolSet b)
{
  if (a.empty() || b.empty()) return false;
  size_t na = countCells(a), nb = countCells(b);
  // Bounds the lookup work by the product of cell counts: 8 by 8 cells are still scanned, 5 by 13
  // go to the sorted walk.
  if (na * nb <= 64) {
    // Small sets: each member of a looked up in b, nothing sorted.
    if (member(b, a.first)) return true;
    for (SymbolSet const *p = a.rest; p; p = p->rest) {
      if (member(b, p->first)) return true;
    }
    return false;
  }
  SortedMembers va(a), vb(b);
  size_t i = 0, j = 0;
  // Both arrays ascend, so the smaller head cannot occur later in the other array and can be
  // skipped; the walk stops at the first common symbol.
  while (i < va.n && j < vb.n) {
    if (va.v[i] == vb.v[j]) return true;
    if (va.v[i] < vb.v[j]) i++;
    else j++;
  }
  return false;
}

bool op_has(Arena *, SymbolSet a, VeskSymbol b) { return member(a, b); }

namespace {

template <typename Name>
std::ostream &printSet(std::ostream &os, SymbolSet s, Name name)
{
  std::vector<VeskSymbol> v = setToVec(s);
  if (v.empty()) return os << "nil";
  // Sorted so that equal sets print alike whatever their list order: 7, 2 prints as '#2|'#7. The
  // name callback writes to the stream itself.
  std::sort(v.begin(), v.end());
  for (size_t i = 0; i < v.size(); i++) {
    if (i) os << "|";
    name(v[i]);
  }
  return os;
}

} // namespace

std::ostream &operator<<(std::ostream &os, SymbolSet const &s)
{
  return printSet(os, s, [&os](VeskSymbol x) { os << "'#" << x; });
}

std::ostream &operator<<(std::ostream &os, WithSheet<VeskSymbol> const &s)
{
  // A symbol the sheet does not know is printed by number, never read past the table.
  std::string const *name = s.sheet ? s.sheet->findSymbolName(s.it) : nullptr;
  if (name) return os << "'" << *name;
  return os << "'#" << s.it;
}

std::ostream &operator<<(std::ostream &os, WithSheet<SymbolSet> const &s)
{
  return printSet(os, s.it, [&os, &s](VeskSymbol x) { os << withSheet(x, s.sheet); });
}

// Behaviours.

Beh op_seq(Arena *arena, Beh const &a, Beh const &b)
{
  // Unless a succeeded, b's status and symbols are both ignored. Otherwise b decides the status
  // and a's symbols are kept: success with 2, then running with 5, gives running with both.
  if (a.status != Beh_success) return a;
  return Beh{b.status, 0, op_union(arena, a.symbols, b.symbols)};
}

Beh op_fallback(Arena *arena, Beh const &a, Beh const &b)
{
  // The counterpart of op_seq: b counts only after a failed, and the failed a still contributes
  // its symbols to the result.
  if (a.status != Beh_fail) return a;
  return Beh{b.status, 0, op_union(arena, a.symbols, b.symbols)};
}

// Uses the same 0.5 threshold as op_check_bool, so a NaN fails; a condition asks for no symbols.
Beh op_cond(Arena *, float const &x) { return Beh{x >= 0.5f ? Beh_success : Beh_fail, 0, {}}; }

Beh op_cond(Arena *, bool c) { return Beh{c ? Beh_success : Beh_fail, 0, {}}; }

std::ostream &operator<<(std::ostream &os, BehStatus const &s)
{
  switch (s) {
    case Beh_running: return os << "running";
    case Beh_fail: return os << "fail";
    case Beh_success: return os << "success";
  }
  return os << "?";
}

// Status and set are joined without a separator, so a failure with no symbols prints as "failnil".
std::ostream &operator<<(std::ostream &os, Beh const &b) { return os << b.status << b.symbols; }

std::ostream &operator<<(std::ostream &os, WithSheet<Beh> const &b)
{
  return os << b.it.status << withSheet(b.it.symbols, b.sheet);
}
