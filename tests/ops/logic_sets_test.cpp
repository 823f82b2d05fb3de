// Symbol sets against Python's set, behaviours, | & -> has, and the printers of all three kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/draw_op_handle.h"
#include "runtime/logic_values.h"
#include "support/python.h"
#include "support/sheet_harness.h"

namespace {

// Calls the set and behaviour functions directly on arena-built values, then checks the same
// operators through compiled sheets, and ends with unions of drawings. A set is a first symbol
// with a link to the rest, and its order carries no meaning. Sorting the members into text lets
// two sets be compared as strings, which is also how the random test matches its results against
// Python's. Sets built in an arena point into it, so the arena has to outlive them.
std::string members(SymbolSet s)
{
  std::vector<VeskSymbol> v = setToVec(s);
  std::sort(v.begin(), v.end());
  std::string out;
  for (VeskSymbol x : v) out += std::to_string(x) + " ";
  return out;
}

TEST(LogicSets, HelpersAgreeWithPythonSets)
{
  // The fixed seed gives the same sets on each run.
  std::mt19937 rng(7);
  Arena arena;
  std::string input, mine;
  for (int k = 0; k < 300; k++) {
    auto rnd = [&] {
      std::vector<VeskSymbol> v;
      int n = int(rng() % 5);
      for (int i = 0; i < n; i++) {
        // Symbols come from 0 to 7, and zero and repeats are dropped, so a set has at most four
        // members. With so few symbols, overlapping, equal and empty sets all turn up.
        VeskSymbol x = VeskSymbol(rng() % 8);
        if (x && std::find(v.begin(), v.end(), x) == v.end()) v.push_back(x);
      }
      return v;
    };
    std::vector<VeskSymbol> va = rnd(), vb = rnd();
    SymbolSet a = vecToSet(&arena, va), b = vecToSet(&arena, vb);
    // Both sides must agree on the text to the last space. For sets {1, 3} and {2} the input line
    // is "1 3 ;2 " and the result line "1 2 3 ||00": union, empty intersection, not equal, nothing
    // shared.
    for (VeskSymbol x : va) input += std::to_string(x) + " ";
    input += ";";
    for (VeskSymbol x : vb) input += std::to_string(x) + " ";
    input += "\n";
    mine += members(op_union(&arena, a, b)) + "|" + members(op_intersection(&arena, a, b)) + "|" +
            std::to_string(op_eq(&arena, a, b)) + std::to_string(op_hasany(&arena, a, b)) + "\n";
    // Union results hold every symbol once.
    std::vector<VeskSymbol> u = setToVec(op_union(&arena, a, b));
    std::sort(u.begin(), u.end());
    EXPECT_EQ(std::adjacent_find(u.begin(), u.end()), u.end());
  }
  // All 300 pairs go to a single Python process after the loop, instead of starting one per pair.
  std::string oracle = runPython(R"(
import sys
for line in sys.stdin:
    a, b = line.rstrip("\n").split(";")
    a, b = set(map(int, a.split())), set(map(int, b.split()))
    f = lambda s: "".join("%d " % x for x in sorted(s))
    print(f(a | b) + "|" + f(a & b) + "|" + str(int(a == b)) + str(int(bool(a & b))))
)", "", input);
  EXPECT_EQ(mine, oracle);
}

TEST(LogicSets, SharingAndPrinting)
{
  Arena arena;
  SymbolSet a{1, 0, nullptr};
  SymbolSet bc = vecToSet(&arena, {3, 2});
  SymbolSet u = op_union(&arena, a, bc);
  EXPECT_EQ(u.first, 1u);
  ASSERT_NE(u.rest, nullptr);
  // Because a union links to the tail of its operand instead of copying it, changing a set in
  // place would also change every set built from it.
  EXPECT_EQ(u.rest->rest, bc.rest) << "the rest of the other set is shared";
  SymbolSet empty;
  EXPECT_EQ(op_union(&arena, empty, bc).rest, bc.rest);
  std::ostringstream os;
  // Printed without a sheet, symbols appear as numbers and an empty set as nil. A behaviour prints
  // its status directly followed by its set, hence failnil.
  os << u << " " << empty << " " << Beh{Beh_running, 0, a} << " " << behInactive;
  EXPECT_EQ(os.str(), "'#1|'#2|'#3 nil running'#1 failnil");
  SheetHarness h(SheetDefs{{"x", "'walk | 'grip"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(1, 1, 1);
  SymbolSet s;
  // Only the head of the set is copied here. Its rest still points at the linked part, which this
  // copy does not own.
  memcpy(static_cast<void *>(&s), r.bytes(0, 0, "x").data(), sizeof(s));
  std::ostringstream named;
  named << withSheet(s, h.sheet.get()) << " " << withSheet(SymbolSet{999, 0, nullptr}, h.sheet.get());
  // Symbols the sheet does not know print by number instead of reading past the table.
  EXPECT_EQ(named.str(), "'walk|'grip '#999");
}

// A sequence stops at a running first part and moves on after a success, while a fallback moves on
// after a fail. When both parts of a sequence succeed, or both parts of a fallback fail, the
// result joins the two sets. A condition succeeds from 0.5 upwards and fails on NaN.
TEST(LogicSets, BehaviourCombinators)
{
  Arena arena;
  SymbolSet a{1, 0, nullptr}, b{2, 0, nullptr};
  auto str = [](Beh const &x) {
    std::ostringstream os;
    os << x;
    return os.str();
  };
  EXPECT_EQ(str(op_seq(&arena, {Beh_running, 0, a}, {Beh_running, 0, b})), "running'#1");
  EXPECT_EQ(str(op_seq(&arena, {Beh_success, 0, {}}, {Beh_running, 0, b})), "running'#2");
  EXPECT_EQ(str(op_seq(&arena, {Beh_success, 0, a}, {Beh_success, 0, b})), "success'#1|'#2");
  EXPECT_EQ(str(op_fallback(&arena, {Beh_fail, 0, {}}, {Beh_running, 0, b})), "running'#2");
  EXPECT_EQ(str(op_fallback(&arena, {Beh_running, 0, a}, {Beh_fail, 0, b})), "running'#1");
  EXPECT_EQ(str(op_fallback(&arena, {Beh_fail, 0, a}, {Beh_fail, 0, b})), "fail'#1|'#2");
  EXPECT_EQ(str(op_cond(&arena, 0.5f)), "successnil");
  EXPECT_EQ(str(op_cond(&arena, std::nanf(""))), "failnil");
}

TEST(LogicSets, SetOperatorsInSheets)
{
  // On numbers | gives the operand that is not NaN. The implication 0.3 -> 0 holds because 0.3
  // counts as false, and 1 -> 0 does not. Set equality ignores the order of the members, and 'nil
  // shares nothing with any set.
  struct Case {
    std::string formula;
    float want;
  } const cases[] = {
      {"n | 3", 3}, {"2 | n", 2}, {"2 & 3", 3}, {"has('a | 'b, 'b | 'c)", 1}, {"has('a, 'b)", 0},
      {"has('nil, 'a)", 0}, {"0.3 -> 0", 1}, {"1 -> 0", 0}, {"('a | 'b) == ('b | 'a)", 1},
      {"(('a | 'b) & ('b | 'c)) == 'b", 1}, {"((v ? 'a : 'b) | 'c) == ('c | 'a)", 1},
  };
  for (Case const &c : cases) {
    SheetHarness h(SheetDefs{{"n", "0/0"}, {"v", "1 + 0"}, {"x", c.formula}});
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    for (auto [w, k] : {std::pair{1, 1}, {4, 3}, {8, 5}}) {
      HarnessRun r = h.run(w, k, 1);
      for (int l = 0; l < k; l++) EXPECT_EQ(r.f(l, 0, "x"), c.want) << c.formula << " width " << w;
    }
  }
  // y is a type error on purpose, and x in the same sheet must still compile and run, so ok() is
  // not asserted.
  SheetHarness h(SheetDefs{{"v", "1 + 0"}, {"x", "(v ? 'a : 'b) | 'c"}, {"y", "\"s\" & 1"}});
  for (auto [w, k] : {std::pair{4, 3}, {8, 3}}) {
    HarnessRun r = h.run(w, k, 1);
    EXPECT_EQ(laneRuleViolations(r, 0, *h.result("x", AstType::union_), LanePolicy::activeZero), "");
  }
  EXPECT_NE(h.error("y").find("Usage:\n  F & F"), std::string::npos) << h.error("y");
}

// | on drawings: two drawings give one union record drawing the first, then the second (per step, or
// folded for constants); & has no form for drawings.
TEST(LogicSets, UnionOfDrawings)
{
  // a depends on time and so is drawn anew per step, while k is built from constants alone and
  // must fold.
  SheetHarness h(SheetDefs{{"a", "line([time, 1], [3, 4])"}, {"b", "disk([1, 2], 0.5)"},
                           {"ab", "a | b"}, {"k", "disk([1, 2], 1) | disk([3, 4], 1)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  auto handle = [](std::vector<uint8_t> const &b) {
    DrawOpHandle d;
    memcpy(static_cast<void *>(&d), b.data(), sizeof d);
    return d;
  };
  EXPECT_EQ(h.result("k", AstType::union_)->scope, ValScope::constant);
  for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 5}}) {
    // Two steps are run and the second is read, so the union must refer to the drawings of that
    // step.
    HarnessRun r = h.run(w, n, 2);
    for (int l = 0; l < n; l++) {
      DrawOpHandle a = handle(r.bytes(l, 1, "a")), b = handle(r.bytes(l, 1, "b"));
      ASSERT_NE(a.op, nullptr);
      DrawOpHandle ab = handle(r.bytes(l, 1, "ab"));
      ASSERT_NE(ab.op, nullptr);
      auto const *u = static_cast<DrawOpUnion const *>(ab.op);
      EXPECT_EQ(u->kind, DK_union);
      // The union points at the very records that cells a and b hold, not at copies, and keeps
      // their order.
      EXPECT_EQ(u->a.op, a.op);
      EXPECT_EQ(u->b.op, b.op);
    }
    // Inactive lanes must hold all zero bytes, so no stray pointer is left in them.
    for (int l = n; l < w; l++) {
      std::vector<uint8_t> z = r.padLane(1, *h.result("ab", AstType::union_), l);
      EXPECT_TRUE(std::all_of(z.begin(), z.end(), [](uint8_t x) { return x == 0; })) << "lane " << l;
    }
  }
  SheetHarness bad(SheetDefs{{"a", "line([time, 1], [3, 4])"}, {"bad", "a & a"}});
  EXPECT_NE(bad.error("bad").find("Usage:\n  F & F\n  DrawOp & DrawOp\n  SymbolSet & SymbolSet\nCalled as intersection(DrawOp, DrawOp)"),
            std::string::npos)
      << bad.error("bad");
}

} // namespace
