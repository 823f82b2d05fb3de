// Negation, comparison chains, the check functions and at in compiled sheets: values per lane at
// widths 1, 4 and 8 with partial batches, Check records as printed, ranges, flags and error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ops/float_specials.h"
#include "ops/logic_kernels.h"
#include "runtime/logic_values.h"
#include "support/sheet_harness.h"

namespace {

// Compiles small sheets from formula text, runs them at each pair of width and active lane count
// in kWidths, and compares what every active lane holds with a literal expected value. A cell
// holding a Check stores a pointer, so checkAt copies that pointer out of the cell's bytes and
// printed turns the record behind it into text that can be compared whole. Most sheets are
// asserted to compile before they run, so a compile error stops the test with its message. The
// kernel and table tests skip the sheet and call the logic functions directly on values built by
// hand.
Check const *checkAt(HarnessRun const &r, int lane, int step, std::string const &cell)
{
  std::vector<uint8_t> b = r.bytes(lane, step, cell);
  Check const *c = nullptr;
  // Reads the pointer without assuming the byte vector is aligned for one. The cell must be at
  // least as wide as a pointer, since the size is not checked here.
  memcpy(static_cast<void *>(&c), b.data(), sizeof(c));
  return c;
}

std::string printed(Check const *c)
{
  std::ostringstream os;
  os << c;
  return os.str();
}

// Nine significant digits bring any float back unchanged when the formula is parsed. A negative
// number gets parentheses so that its sign stays with it when the text is spliced into a larger
// formula.
std::string fmt(float x)
{
  std::ostringstream os;
  os.precision(9);
  os << x;
  std::string s = os.str();
  return x < 0 ? "(" + s + ")" : s;
}

TEST(LogicCompare, ChainsInPlainCellsGiveOneOrZero)
{
  // A graded match falls by 100 per unit of distance and stops at 0: a distance of 0.005 gives 0.5
  // and 0.02 gives 0. Inside a chain a grade only counts as true or false, so 0 ~~ 0.001 ~~ 0.002
  // gives 1 although each link alone grades about 0.9. For vectors the distances add up, here
  // 0.003 + 0.004. The expected value uses fma because the comparison below is exact and a
  // separately rounded product could differ in the last bit.
  struct Case {
    std::string formula;
    float want;
  } const cases[] = {
      {"2 < 3", 1}, {"3 <= 3", 1}, {"-0.0 >= 0.0", 1}, {"3 < 2", 0}, {"0 < 0.5 < 1", 1},
      {"0 < 2 < 1", 0}, {"0 <= 0 <= 0", 1}, {"1 > 0.5 >= 0.5", 1}, {"0 ~~ 0.005", 0.5f},
      {"1 ~~ 1", 1}, {"0 ~~ 0.02", 0}, {"0 ~~ 0.001 ~~ 0.5", 0}, {"0 ~~ 0.001 ~~ 0.002", 1},
      {"0 < 0.5 ~~ 0.5", 1}, {"[0, 0] ~~ [0.003, 0.004]", std::fma(0.007f, -100.0f, 1.0f)},
      {"\"ab\" ~~ \"ab\"", 1}, {"\"ab\" ~~ \"a\"", 0}, {"\"\" ~~ \"\"", 1},
      {"[1, 2] ~~ [1, 2, 3]", 0},
  };
  for (Case const &c : cases) {
    SheetHarness h({{"x", c.formula}});
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    for (auto [w, n] : kWidths) {
      HarnessRun r = h.run(w, n, 1);
      for (int l = 0; l < n; l++) EXPECT_EQ(r.f(l, 0, "x"), c.want) << c.formula << " width " << w;
    }
  }
}

// An ordering with NaN on either side, or on both, is false and gives 0, while a graded match lets
// NaN through.
TEST(LogicCompare, NanOperandsAndGradeEdges)
{
  for (std::string op : {"<", "<=", ">", ">="}) {
    for (std::string pair : {"n " + op + " 1", "1 " + op + " n", "n " + op + " n"}) {
      SheetHarness h({{"n", "0/0"}, {"x", pair}});
      ASSERT_TRUE(h.ok()) << h.errors();
      EXPECT_EQ(h.run(1, 1, 1).f(0, 0, "x"), 0.0f) << pair;
    }
  }
  // With i infinite, i ~~ 1 has an infinite distance and grades 0, but i ~~ i subtracts infinity
  // from itself and so stays NaN.
  SheetHarness h({{"n", "0/0"}, {"i", "1/0"}, {"a", "n ~~ 1"}, {"b", "i ~~ 1"}, {"c", "i ~~ i"},
                  {"d", "0 ~~ 0.01"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(1, 1, 1);
  EXPECT_TRUE(std::isnan(r.f(0, 0, "a")));
  EXPECT_EQ(r.f(0, 0, "b"), 0.0f);
  EXPECT_TRUE(std::isnan(r.f(0, 0, "c")));
  // The float nearest 0.01 lies slightly below it, so 1 - 100 * 0.01 leaves a tiny positive
  // remainder instead of 0.
  EXPECT_GT(r.f(0, 0, "d"), 0.0f);
  EXPECT_LT(r.f(0, 0, "d"), 1e-6f);
}

TEST(LogicCompare, FixedSizeDistancesAddInTheirOrder)
{
  // mat3 and mat4 sums in the fixed order, against the same sums written out.
  float e[16];
  // Uneven magnitudes with a small extra term make the rounding depend on the order of addition,
  // so a reordered sum is likely to show up in the exact comparison.
  for (int k = 0; k < 16; k++) e[k] = 0.0001f * float((k * 7) % 11 + 1) + 1e-7f * float(k);
  // The first operands stay zero, so each absolute difference is simply e[k].
  FMat<3, 3> a3{}, b3{};
  FMat<4, 4> a4{}, b4{};
  for (int k = 0; k < 9; k++) b3[k] = e[k];
  for (int k = 0; k < 16; k++) b4[k] = e[k];
  // Even positions among the first eight are added in pairs, then the odd ones, and the ninth
  // element comes last.
  float w3 = (((e[0] + e[2]) + (e[4] + e[6])) + ((e[1] + e[3]) + (e[5] + e[7]))) + e[8];
  float s[4];
  // Four partial sums each take the elements four apart, and are then added pairwise.
  for (int j = 0; j < 4; j++) s[j] = (e[j] + e[4 + j]) + (e[8 + j] + e[12 + j]);
  float w4 = (s[0] + s[1]) + (s[2] + s[3]);
  EXPECT_EQ(logic::l1(a3, b3), w3);
  EXPECT_EQ(logic::l1(a4, b4), w4);
  EXPECT_EQ(logic::grade(0.005f), 0.5f);
  EXPECT_EQ(logic::grade(0.0f), 1.0f);
}

// Inside check a chain becomes an and record with one compare record per link, and each link keeps
// its own status. For x = 2 the link 0 < 2 passes and 2 < 1 fails, which makes the whole fail.
TEST(LogicCompare, CheckContextMakesCompareChecks)
{
  struct Case {
    float x;
    std::string want;
  } const cases[] = {
      {0.5f, "and(pass, compare(pass, lt, 0, 0.5), compare(pass, lt, 0.5, 1))"},
      {2.0f, "and(fail, compare(pass, lt, 0, 2), compare(fail, lt, 2, 1))"},
  };
  for (Case const &c : cases) {
    SheetHarness h({{"x", fmt(c.x)}, {"y", "x + 0"}, {"c", "check(0 < y < 1)"}});
    ASSERT_TRUE(h.ok()) << h.errors();
    for (auto [w, n] : kWidths) {
      HarnessRun r = h.run(w, n, 1);
      for (int l = 0; l < n; l++) {
        Check const *ck = checkAt(r, l, 0, "c");
        EXPECT_EQ(printed(ck), c.want);
        // The range is recognised from the shape of the record, not from its status, so the
        // failing case with value 2 still yields 0, 2 and 1.
        auto range = findRange(ck);
        ASSERT_TRUE(range.has_value());
        EXPECT_EQ(range->low, 0.0f);
        EXPECT_EQ(range->value, c.x);
        EXPECT_EQ(range->high, 1.0f);
        // A failing check flags its cell on its own lane.
        bool flagged = !r.flagged[size_t(l)].empty();
        EXPECT_EQ(flagged, c.x > 1.0f);
      }
    }
  }
  // The same bounds written with > are not recognised as a range. The match against 0.505 is about
  // 0.005 away, and its grade of about 0.5 is enough to pass.
  SheetHarness g({{"y", "0.5 + 0"}, {"c", "check(1 > y > 0)"}, {"n", "check(!(y < 1))"}, {"s", "check(y ~~ 0.505)"},
                  {"m", "check(y < 0/0)"}});
  ASSERT_TRUE(g.ok()) << g.errors();
  HarnessRun r = g.run(1, 1, 1);
  EXPECT_FALSE(findRange(checkAt(r, 0, 0, "c")).has_value());
  EXPECT_EQ(printed(checkAt(r, 0, 0, "n")), "not(fail, compare(pass, lt, 0.5, 1))");
  EXPECT_EQ(printed(checkAt(r, 0, 0, "s")), "compare(pass, sim, 0.5, 0.505)");
  // Only the start of the text is compared, because the printed form of a NaN can carry a sign.
  EXPECT_EQ(printed(checkAt(r, 0, 0, "m")).rfind("compare(fail, lt, 0.5, ", 0), 0u);
}

// A number counts as true from 0.5 upwards, so 0.7 negates to 0 and 0.2 to 1. NaN is not true and
// negates to 1, as does the empty set 'nil.
TEST(LogicCompare, NegationNormalisesBools)
{
  struct Case {
    std::string formula;
    float want;
  } const cases[] = {{"!0.7", 0}, {"!0.2", 1}, {"!(0/0)", 1}, {"!(1 < 2)", 0}, {"!!(1 < 2)", 1}, {"!'a", 0}, {"!'nil", 1}};
  for (Case const &c : cases) {
    SheetHarness h({{"x", c.formula}});
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    EXPECT_EQ(h.run(1, 1, 1).f(0, 0, "x"), c.want) << c.formula;
  }
  // Any non-zero byte is true: a stored 2 negates to 0, not to 3.
  for (auto [in, want] : {std::pair<uint8_t, uint8_t>{0, 1}, {1, 0}, {2, 0}, {0xff, 0}}) EXPECT_EQ(logic::notByte(in), want);
}

TEST(LogicCompare, LanesOfPartialBatches)
{
  SheetHarness h({{"a", "1 + 0"}, {"x", "a < 2"}, {"g", "a ~~ 1"}, {"c", "check(a < 2)"}, {"n", "!(a < 2)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  for (auto [w, n] : kWidths) {
    HarnessRun r = h.run(w, n, 1);
    // The result is looked up by operator kind within the cell, and an empty string means no lane
    // broke the policy. The comparisons and the check are held to activeZero, but the negation to
    // every.
    EXPECT_EQ(laneRuleViolations(r, 0, *h.result("x", AstType::lt), LanePolicy::activeZero), "");
    EXPECT_EQ(laneRuleViolations(r, 0, *h.result("g", AstType::sim), LanePolicy::activeZero), "");
    EXPECT_EQ(laneRuleViolations(r, 0, *h.result("c", AstType::check), LanePolicy::activeZero), "");
    EXPECT_EQ(laneRuleViolations(r, 0, *h.result("n", AstType::not_), LanePolicy::every), "");
  }
}

// The five steps fall at times 0 to 0.04. A time between two steps takes effect at the later one,
// and a window whose end lies before its start, as in d, is never active.
TEST(LogicCompare, CheckFunctionsOverTime)
{
  // dt 0.01: checkat(0.015) acts at step 2; checkat(0.005) at step 1; between(0.02, 0.02) at step 2.
  SheetHarness h({{"dt", "0.01"},
                  {"a", "checkat(0.015, 0)"},
                  {"b", "checkat(0.005, 1)"},
                  {"c", "checkbetween(0.02, 0.02, 0)"},
                  {"d", "checkbetween(0.05, 0.02, 0)"},
                  {"e1", "at(0.03)"},
                  {"f", "at(0.03, 7)"},
                  {"g", "check(0.49)"},
                  {"k", "check(0.5)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  for (auto [w, n] : kWidths) {
    HarnessRun r = h.run(w, n, 5);
    for (int s = 0; s < 5; s++) {
      EXPECT_EQ(checkStatusOf(checkAt(r, 0, s, "a")), s == 2 ? Check_fail : Check_notnow) << s;
      EXPECT_EQ(checkStatusOf(checkAt(r, 0, s, "b")), s == 1 ? Check_pass : Check_notnow) << s;
      EXPECT_EQ(checkStatusOf(checkAt(r, 0, s, "c")), s == 2 ? Check_fail : Check_notnow) << s;
      EXPECT_EQ(checkStatusOf(checkAt(r, 0, s, "d")), Check_notnow) << s;
      EXPECT_EQ(r.f(0, s, "e1"), s == 3 ? 1.0f : 0.0f) << s;
      EXPECT_EQ(r.f(0, s, "f"), s == 3 ? 7.0f : 0.0f) << s;
    }
    // The inner condition has already failed at step 1, but the outer record stays notnow until
    // its time comes, so nothing is flagged yet.
    EXPECT_EQ(printed(checkAt(r, 0, 1, "a")), "at(notnow, 0.015, bool(fail, 0))");
    EXPECT_EQ(printed(checkAt(r, 0, 0, "g")), "bool(fail, 0.49)");
    EXPECT_EQ(checkStatusOf(checkAt(r, 0, 0, "k")), Check_pass);
    // Flags over the run on each active lane: a at step 2, c at step 2, g at every step.
    for (int l = 0; l < n; l++) {
      // Repeats are kept: g fails at all five steps and a and c once each, which makes seven
      // entries per lane.
      std::vector<uint32_t> want;
      for (int s = 0; s < 5; s++) {
        if (s == 2) want.push_back(h.cell("a"));
        if (s == 2) want.push_back(h.cell("c"));
        want.push_back(h.cell("g"));
      }
      std::vector<uint32_t> got = r.flagged[size_t(l)];
      // Both lists are sorted because the order of the flags is not under test, only which cells
      // were flagged and how often.
      std::sort(want.begin(), want.end());
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want) << "lane " << l;
    }
  }
}

// Compilation is expected to fail here, so ok() is not asserted and nothing is run. The text is
// searched for as a part of the message, which may hold more around it.
TEST(LogicCompare, ErrorsAndUsageTexts)
{
  struct Case {
    std::string formula;
    std::string want;
  } const cases[] = {
      {"[1, 2] < [1, 2]", "Usage:\n  F <= F\n  F >= F\n  F < F\n  F > F\n  T ~~ T\nCalled as compare(vec2, vec2)"},
      {"check('a)", "Usage:\n  check(F) -- complain if false\n  check(Check)\nCalled as check(SymbolSet)"},
  };
  for (Case const &c : cases) {
    SheetHarness h({{"x", c.formula}});
    EXPECT_NE(h.error("x").find(c.want), std::string::npos) << c.formula << ": " << h.error("x");
  }
}

} // namespace

namespace {

TEST(LogicCompare, ApproximateMatchFlagsWithoutChangingTheValue)
{
  // The match fails when its grade drops below 0.5. The cell a is 0.004 away from 1 and grades
  // about 0.6, while a + 0.002 is 0.006 away and grades about 0.4. Three elements off by 0.002
  // each add up to 0.006 and fail together, where one alone passes. Different lengths fail at run
  // time and are no compile error.
  struct Case {
    std::string formula;
    bool fails;
  } const cases[] = {
      {"a ~~~ 1", false}, {"(a + 0.002) ~~~ 1", true}, {"n ~~~ 1", true}, {"i ~~~ 1", true},
      {"[1, 1, 1] ~~~ [1.002, 1.002, 1.002]", true}, {"[1, 1, 1] ~~~ [1.002, 1, 1]", false},
      {"[1, 2] ~~~ [1, 2, 3]", true}, {"\"ab\" ~~~ \"ab\"", false}, {"\"ab\" ~~~ \"Ab\"", true},
      {"\"ab\" ~~~ \"a\"", true},
  };
  for (Case const &c : cases) {
    SheetHarness h({{"a", "1.004"}, {"n", "0/0"}, {"i", "1/0"}, {"x", c.formula}});
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    for (auto [w, k] : kWidths) {
      HarnessRun r = h.run(w, k, 2);
      // This loop covers the inactive lanes too, which must have no flags even when the match
      // fails.
      for (int l = 0; l < w; l++) {
        // A failing match flags its cell once per step, and the run has two steps.
        size_t want = l < k && c.fails ? 2 : 0;
        EXPECT_EQ(r.flagged[size_t(l)].size(), want) << c.formula << " width " << w << " lane " << l;
      }
    }
  }
  // The value is the first operand as it was, and the type rule says so.
  SheetHarness h({{"z", "1 + 0"}, {"c", "z * 1"}, {"x", "1.004 ~~~ 1"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(typeName(h.type("x")), "F");
  // A plain ~~ would give the grade here, about 0.6.
  EXPECT_EQ(h.run(1, 1, 1).f(0, 0, "x"), 1.004f);
}

} // namespace

namespace {

TEST(LogicCompare, CombiningTablesAndNullChecks)
{
  Arena arena;
  Check const *nn = op_check_bool(&arena, 0.0f);
  Check notnow{Check_notnow, CheckType_bool}, pass{Check_pass, CheckType_bool}, fail{Check_fail, CheckType_bool};
  // The order notnow, pass, fail must match the rows and columns of both tables.
  Check const *st[3] = {&notnow, &pass, &fail};
  // In and, a fail on either side wins and notnow gives way to the other operand. In or, a pass
  // wins instead, and notnow gives way in the same manner.
  CheckStatus const andT[3][3] = {{Check_notnow, Check_pass, Check_fail}, {Check_pass, Check_pass, Check_fail},
                                  {Check_fail, Check_fail, Check_fail}};
  CheckStatus const orT[3][3] = {{Check_notnow, Check_pass, Check_fail}, {Check_pass, Check_pass, Check_pass},
                                 {Check_fail, Check_pass, Check_fail}};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      EXPECT_EQ(op_and(&arena, st[i], st[j])->status, andT[i][j]) << i << j;
      EXPECT_EQ(op_or(&arena, st[i], st[j])->status, orT[i][j]) << i << j;
    }
  // Negating a check that is not yet due gives a pass.
  EXPECT_EQ(op_not(&arena, &notnow)->status, Check_pass);
  EXPECT_EQ(nn->status, Check_fail);
  // A lane holding no check reads as not now: it never decides a combination and is never flagged.
  EXPECT_EQ(op_and(&arena, nullptr, &pass)->status, Check_pass);
  EXPECT_EQ(op_or(&arena, &fail, nullptr)->status, Check_fail);
  EXPECT_EQ(op_not(&arena, nullptr)->status, Check_pass);
  // A status outside the enumeration matches no table entry, so the combination yields null
  // instead of a record.
  Check odd{CheckStatus(7), CheckType_bool};
  EXPECT_EQ(op_and(&arena, &odd, &odd), nullptr);
  std::ostringstream os;
  os << static_cast<Check const *>(nullptr) << " " << CheckStatus(7) << " " << CheckType(9) << " "
     << FailureCount_time << " " << FailureCountType(3);
  EXPECT_EQ(os.str(), "null CheckStatus(7) CheckType(9) FailureCount_time FailureCount(3)");
  EXPECT_FALSE(findRange(nullptr).has_value());
}

} // namespace
