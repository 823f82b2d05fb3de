#pragma once
// Test results (Check records), symbol sets and behaviour values: layouts, helpers and printers.
// Records live in an Arena and are immutable once written; values share them freely.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <vector>

#include "formula/ast.h"
#include "formula/with_sheet.h"
#include "runtime/arena.h"

struct CpuState;

enum CheckStatus : uint32_t {
  Check_notnow = 0,
  Check_pass = 1,
  Check_fail = 2,
};

enum CheckType : uint32_t {
  CheckType_range = 0,
  CheckType_compare = 1,
  CheckType_and = 2,
  CheckType_or = 3,
  CheckType_not = 4,
  CheckType_at = 5,
  CheckType_between = 6,
  CheckType_bool = 7,
};

enum FailureCountType : uint32_t {
  FailureCount_numCells = 0,
  FailureCount_time = 1,
};

// The common head of every check record; the kind's operands follow it.
struct Check {
  CheckStatus status;
  CheckType type;
};

struct CheckRange : Check {
  float v[3];
};
struct CheckCompare : Check {
  AstType op;
  float lhs;
  float rhs;
};
struct CheckBinary : Check {
  Check const *left;
  Check const *right;
};
struct CheckNot : Check {
  Check const *inner;
};
struct CheckAt : Check {
  float time;
  Check const *inner;
};
struct CheckBetween : Check {
  float t0;
  float t1;
  Check const *inner;
};
struct CheckBool : Check {
  float value;
};
static_assert(sizeof(AstType) == 4);

// A new bool record: pass when x >= 0.5 (NaN fails).
Check const *op_check_bool(Arena *arena, float x);
// A new compare record for the operator op (lt, le, gt, ge or sim) with the given status.
Check const *op_check_compare(Arena *arena, AstType op, bool pass, float lhs, float rhs);
// A new not record: fail when inner passes, else pass.
Check const *op_not(Arena *arena, Check const *inner);
// A new and / or record, or null (with a log line) for a status outside the enum.
Check const *op_and(Arena *arena, Check const *left, Check const *right);
Check const *op_or(Arena *arena, Check const *left, Check const *right);
// True when the lane's tick is round(time / dt), halves away from zero.
bool op_at(CpuState &st, float time, int lane);
// The time-point and window tests; a failing inner flags the cell on the lane.
Check const *op_checkat(CpuState &st, float time, Check const *inner, int lane, unsigned cell);
Check const *op_checkbetween(CpuState &st, float t0, float t1, Check const *inner, int lane, unsigned cell);
// Flags the cell on the lane when inner fails; returns inner.
Check const *op_checkalways(CpuState &st, Check const *inner, int lane, unsigned cell);
// The status of a lane's check pointer: a null pointer reads as notnow.
inline CheckStatus checkStatusOf(Check const *c) { return c ? c->status : Check_notnow; }

// Low bound, tested value, high bound.
struct CheckRangeResult {
  float low, value, high;
};
// The range a check tests (lo < x <= hi inside at/between records), or nothing.
std::optional<CheckRangeResult> findRange(Check const *c);

std::ostream &operator<<(std::ostream &os, Check const *const &c);
std::ostream &operator<<(std::ostream &os, CheckStatus const &s);
std::ostream &operator<<(std::ostream &os, CheckType const &t);
std::ostream &operator<<(std::ostream &os, FailureCountType const &t);

// A symbol: an index into the sheet's symbol names; 0 is "nil" and never a member.
using VeskSymbol = uint32_t;

// A set of symbols: the first inline, the further ones in arena records of the same layout.
struct SymbolSet {
  VeskSymbol first = 0;
  uint32_t reserved = 0;
  SymbolSet const *rest = nullptr;

  bool empty() const { return first == 0 && rest == nullptr; }
};
static_assert(sizeof(SymbolSet) == 16);

// The members in list order, 0 skipped.
std::vector<VeskSymbol> setToVec(SymbolSet s);
// The symbols in vector order, unchanged.
SymbolSet vecToSet(Arena *arena, std::vector<VeskSymbol> const &v);
SymbolSet op_union(Arena *arena, SymbolSet a, SymbolSet b);
SymbolSet op_union(Arena *arena, VeskSymbol a, SymbolSet b);
SymbolSet op_union(Arena *arena, SymbolSet a, VeskSymbol b);
SymbolSet op_union(Arena *arena, VeskSymbol a, VeskSymbol b);
SymbolSet op_intersection(Arena *arena, SymbolSet a, SymbolSet b);
SymbolSet op_intersection(Arena *arena, VeskSymbol a, SymbolSet b);
SymbolSet op_intersection(Arena *arena, SymbolSet a, VeskSymbol b);
SymbolSet op_intersection(Arena *arena, VeskSymbol a, VeskSymbol b);
bool op_eq(Arena *arena, SymbolSet a, SymbolSet b);
bool op_eq(Arena *arena, VeskSymbol a, SymbolSet b);
bool op_eq(Arena *arena, SymbolSet a, VeskSymbol b);
bool op_eq(Arena *arena, VeskSymbol a, VeskSymbol b);
bool op_hasany(Arena *arena, SymbolSet a, SymbolSet b);
bool op_has(Arena *arena, SymbolSet a, VeskSymbol b);

std::ostream &operator<<(std::ostream &os, SymbolSet const &s);
std::ostream &operator<<(std::ostream &os, WithSheet<SymbolSet> const &s);
std::ostream &operator<<(std::ostream &os, WithSheet<VeskSymbol> const &s);

enum BehStatus : uint32_t {
  Beh_running = 0,
  Beh_fail = 1,
  Beh_success = 2,
};

// A behaviour's outcome at one step and the actions it asks for.
struct Beh {
  BehStatus status = Beh_running;
  uint32_t reserved = 0;
  SymbolSet symbols;
};
static_assert(sizeof(Beh) == 24);

// The value written into lanes no kernel computes.
inline constexpr Beh behInactive{Beh_fail, 0, {}};

Beh op_seq(Arena *arena, Beh const &a, Beh const &b);
Beh op_fallback(Arena *arena, Beh const &a, Beh const &b);
Beh op_cond(Arena *arena, float const &x);
Beh op_cond(Arena *arena, bool c);

std::ostream &operator<<(std::ostream &os, BehStatus const &s);
std::ostream &operator<<(std::ostream &os, Beh const &b);
std::ostream &operator<<(std::ostream &os, WithSheet<Beh> const &b);
