// ==, !=, the element-wise comparisons, && and || and the conditional in compiled sheets: case
// tables of values, lanes of partial batches, folding, gate bytes and gradients.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ops/float_specials.h"
#include "runtime/logic_values.h"
#include "support/sheet_harness.h"

namespace {

// Turns each formula into cell x of its own sheet, runs it over the widths in kWidths and compares
// the listed elements on every active lane. A scalar is a list of one, and only as many elements
// are read as the case lists. Since expectLogicCases insists that the sheet compiles, formulas
// that must be rejected build their own SheetHarness. So do the tests that look at check records,
// types, lane policies, the lane gate or gradients.
struct LogicCase {
  std::string formula;
  std::vector<float> want;
};

// The extra cells come first and can be used by every formula in the table. A failed assertion
// leaves only this helper, so the remaining cases are skipped while the calling test goes on.
void expectLogicCases(std::vector<LogicCase> const &cases, SheetDefs const &extra = {})
{
  for (LogicCase const &c : cases) {
    SheetDefs defs = extra;
    defs.push_back({"x", c.formula});
    SheetHarness h(defs);
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    for (auto [w, n] : kWidths) {
      HarnessRun r = h.run(w, n, 1);
      for (int l = 0; l < n; l++)
        for (size_t k = 0; k < c.want.size(); k++) {
          float got = r.elem(l, 0, "x", uint32_t(k));
          // NaN never equals itself, so an expected NaN has to be matched separately.
          bool same = got == c.want[k] || (std::isnan(got) && std::isnan(c.want[k]));
          EXPECT_TRUE(same) << c.formula << " width " << w << " lane " << l << " element " << k << ": " << got;
        }
    }
  }
}

// Equality looks at whole values and gives a single 1 or 0. One NaN element is enough to make two
// vectors unequal.
TEST(LogicOps, EqualityOfEveryKind)
{
  expectLogicCases({
      {"n == n", {0}}, {"n != n", {1}}, {"0.0 == -0.0", {1}}, {"z == 1", {1}}, {"(1 < 2) == (2 < 1)", {0}},
      {"[1, 2, 3] == [1, 2, 3]", {1}}, {"[1, 2, 3] != [1, 2, n]", {1}}, {"[1, 2] == [1, 2, 3]", {0}},
      // Operands of different shapes are different values.
      {"[1, 2] != [1, 2, 3]", {1}}, {"\"ab\" == \"ab\"", {1}}, {"\"ab\" == \"a\"", {0}}, {"\"\" == \"\"", {1}},
      {"\"Ab\" == \"ab\"", {0}}, {"'a == 'a", {1}}, {"'a != 'b", {1}}, {"'nil == 'nil", {1}},
  }, {{"n", "0/0"}, {"z", "1 + 0"}});
}

TEST(LogicOps, EqualityFoldsConstantsAndRejectsMixedKinds)
{
  // y is a type error on purpose, so ok() is not asserted, and x must still fold to a constant in
  // the same sheet. Two vectors of different length may be compared, but a vector and a number may
  // not.
  SheetHarness h({{"x", "[1, 2] != [1, 2, 3]"}, {"y", "[1, 2] == 3"}});
  EXPECT_TRUE(h.constantF("x").has_value());
  // Keeps the test from reading an empty optional after the expectation above has failed.
  if (h.constantF("x")) EXPECT_EQ(*h.constantF("x"), 1.0f);
  EXPECT_NE(h.error("y").find("Usage:\n  T == T\nCalled as"), std::string::npos) << h.error("y");
}

// Each element is compared on its own, so NaN spoils only its own position: the matrix case
// differs at 3 against 0 and at NaN against NaN, which gives 1, 1, 0, 0. Unlike ==, different
// lengths are an error.
TEST(LogicOps, ElementWiseComparisons)
{
  expectLogicCases({
      {"n .== n", {0}}, {"n .!= n", {1}}, {"-0.0 .== 0", {1}}, {"-0.0 .< 0", {0}}, {"n .>= 1", {0}},
      {"[1, 2, 3] .< [2, 2, 2]", {1, 0, 0}}, {"[1, 2, 3] .>= [2, 2, 2]", {0, 1, 1}},
      {"[1, 2, 3] .!= [1, 0, 3]", {0, 1, 0}}, {"2 .> 1", {1}}, {"2 .<= 1", {0}},
      // Complex operands: both parts compared, the result a complex 1 or 0.
      {"(1 + 2 * im) .== (1 + 2 * im)", {1, 0}}, {"(1 + 2 * im) .!= (1 + 2 * im)", {0, 0}},
      {"(1 + n * im) .== (1 + n * im)", {0, 0}}, {"(1 + n * im) .!= (1 + n * im)", {1, 0}},
      {"[[1, 2], [3, n]] .== [[1, 2], [0, n]]", {1, 1, 0, 0}},
  }, {{"n", "0/0"}});
  SheetHarness h({{"a", "[1, 2] .== [1, 2, 3]"}, {"b", "\"a\" .< \"b\""}});
  EXPECT_FALSE(h.error("a").empty());
  EXPECT_NE(h.error("b").find("Usage:\n  T .< T"), std::string::npos) << h.error("b");
}

TEST(LogicOps, AndOrOfConditionsAndChecks)
{
  // Each operand is first taken as true or false at 0.5. With 0.2 and 0.7 only the second is true,
  // and NaN counts as false.
  expectLogicCases({
      {"x1 || y1", {1}}, {"x1 && y1", {0}}, {"n || 0", {0}}, {"1 && 1", {1}}, {"'a && 'b", {1}},
  }, {{"x1", "0.2"}, {"y1", "0.7"}, {"n", "0/0"}});
  // Only step 0 is run, so checkat(0.03, ...) is not yet due and the other operand decides. That
  // makes a fail on v > 1 and o pass on v < 1, whatever the inner conditions say.
  SheetHarness h({{"dt", "0.01"}, {"v", "0.5 + 0"},
                  {"a", "check(checkat(0.03, v < 1) && v > 1)"},
                  {"o", "check(checkat(0.03, v > 1) || v < 1)"},
                  {"f", "(v < 1) && check(v > 1)"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  HarnessRun r = h.run(4, 3, 1);
  std::ostringstream os;
  Check const *a;
  memcpy(static_cast<void *>(&a), r.bytes(0, 0, "a").data(), 8);
  os << a;
  EXPECT_EQ(os.str(), "and(fail, at(notnow, 0.03, compare(pass, lt, 0.5, 1)), compare(fail, gt, 0.5, 1))");
  Check const *o;
  memcpy(static_cast<void *>(&o), r.bytes(0, 0, "o").data(), 8);
  EXPECT_EQ(o->status, Check_pass);
  // F && Check is a condition: the type pass says what the emitter gives.
  EXPECT_EQ(typeName(h.type("f")), "F");
  EXPECT_EQ(r.f(0, 0, "f"), 0.0f);
  // A Check on the left of || with a number on the right is refused, although the && above takes a
  // number and a Check.
  SheetHarness bad(SheetDefs{{"x", "check(1 < 2) || 0.5"}});
  EXPECT_NE(bad.error("x").find("Usage:\n  F || F"), std::string::npos) << bad.error("x");
}

// The condition is true from 0.5 upwards, so 0.4999 and NaN both select the second value. An if
// without else gives NaN in every element when it is not taken, and a failing check selects the
// second value as well.
TEST(LogicOps, ConditionalSelectsPerLane)
{
  expectLogicCases({
      {"0.5 ? 1 : 2", {1}}, {"0.4999 ? 1 : 2", {2}}, {"n ? 1 : 2", {2}}, {"if (0) 3", {kNaN}}, {"if (1) 3", {3}},
      {"if (0) [1, 2]", {kNaN, kNaN}}, {"if (1 < 2) 3 else 4", {3}}, {"(1 < 2) ? (2 < 1) : (1 < 2)", {0}},
      {"'a ? [1, 2, 3] : [4, 5, 6]", {1, 2, 3}}, {"'nil ? [1, 2, 3] : [4, 5, 6]", {4, 5, 6}},
      {"check(1 > 2) ? 1 : 2", {2}},
  }, {{"n", "0/0"}});
  SheetHarness bad({{"x", "\"s\" ? 1 : 2"}, {"y", "1 ? [1, 2] : [1, 2, 3]"}});
  EXPECT_NE(bad.error("x").find("LHS must be bool"), std::string::npos) << bad.error("x");
  EXPECT_NE(bad.error("y").find("Called as switch("), std::string::npos) << bad.error("y");
}

TEST(LogicOps, ConditionalTypeRuleIsWhatTheEmitterGives)
{
  // F first value, CF second: the cell holds CF (it used to fail on storing a CF into an F slot).
  SheetHarness h({{"c", "1 + 0"}, {"z", "2 + 0"}, {"w", "z * (1 + 0) "}, {"x", "c ? z : w"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  EXPECT_EQ(typeName(h.type("x")), "F");
}

TEST(LogicOps, ConditionalComputesReferencedCellsOnEveryLane)
{
  // b is first referenced inside the branch; its value must be right on lanes that take the other one.
  SheetHarness h({{"c", "0 + 0"}, {"x", "c ? b : 5"}, {"b", "3 + 0"}, {"y", "b + 1"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  for (auto [w, n] : kWidths) {
    HarnessRun r = h.run(w, n, 1);
    for (int l = 0; l < n; l++) {
      EXPECT_EQ(r.f(l, 0, "x"), 5.0f);
      EXPECT_EQ(r.f(l, 0, "b"), 3.0f);
      EXPECT_EQ(r.f(l, 0, "y"), 4.0f);
    }
  }
}

TEST(LogicOps, ConditionalLanesAndGateAreRestored)
{
  SheetHarness h({{"a", "1 + 0"}, {"f", "a ? 1 : 2"}, {"v", "a ? [1, 2, 3] : [4, 5, 6]"}});
  ASSERT_TRUE(h.ok()) << h.errors();
  for (auto [w, n] : kWidths) {
    HarnessRun r = h.run(w, n, 1);
    // The scalar result is held to every, the vector result to activeZero.
    EXPECT_EQ(laneRuleViolations(r, 0, *h.result("f", AstType::switch_), LanePolicy::every), "");
    EXPECT_EQ(laneRuleViolations(r, 0, *h.result("v", AstType::switch_), LanePolicy::activeZero), "");
  }
  Arena arena;
  CpuState st(h.cs.get(), &arena, 8);
  st.nLanes = 5;
  st.execSheet();
  // The gate must read 1 on all eight lanes after the run, including the three inactive ones, so
  // no branch may leave its own selection behind.
  for (int l = 0; l < 8; l++) EXPECT_EQ(st.laneGate[l], 1);
}

TEST(LogicOps, ConditionalGradientThroughRunTimeSizedMatrices)
{
  // The result's gradient goes whole to the value the lane chose and nothing to the other.
  for (std::string c : {"1", "0"}) {
    // q is m + m, so element 1 of m receives 1 when s takes m and 2 when it takes q. Element 0
    // must stay at 0, since the gradient starts at element 1 of s.
    SheetHarness h({{"c", c + " + 0"}, {"m", "[1, 2, 3, 4, 5] + [0, 0, 0, 0, 0]"}, {"q", "m + m"}, {"s", "c ? m : q"}});
    ASSERT_TRUE(h.ok()) << h.errors();
    for (auto [w, n] : kWidths) {
      HarnessRun r = h.run(w, n, 1, "s", 1);
      for (int l = 0; l < n; l++) {
        // Through q the gradient reaches m twice.
        EXPECT_EQ(r.g(l, 0, "m", 1), c == "1" ? 1.0f : 2.0f) << c << " width " << w;
        EXPECT_EQ(r.g(l, 0, "m", 0), 0.0f);
      }
    }
  }
}

} // namespace
