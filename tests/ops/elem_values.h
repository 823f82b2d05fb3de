#pragma once
// Shared checks of the element-function tests: values of a cell across widths, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "ops/float_specials.h"
#include "support/sheet_harness.h"

namespace elemtest {

// Through a volatile, so that the compiler does not fold library calls on literals itself.
inline float v(float x)
{
  volatile float y = x;
  return y;
}

// Equal bits, or both NaN.
inline bool sameBits(float a, float b)
{
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// Expects every active lane of cell `cell` to hold `want` (floats in storage order) at widths 1, 4, 8.
inline void expectLanes(SheetHarness const &h, std::vector<float> const &want, std::string const &what,
                        std::string const &cell = "x")
{
  for (auto [w, n] : {std::pair{1, 1}, {4, 3}, {8, 5}}) {
    HarnessRun r = h.run(w, n, 2);
    for (int l = 0; l < n; l++)
      for (size_t k = 0; k < want.size(); k++) {
        float got = r.elem(l, 1, cell, uint32_t(k));
        EXPECT_TRUE(sameBits(got, want[k])) << what << " width " << w << " lane " << l << " element " << k
                                            << ": got " << got << " want " << want[k];
      }
  }
}

// One formula of cell x: whether it folds, its type name and its floats.
struct ValueCase {
  char const *formula;
  bool folded;
  char const *type;
  std::vector<float> value;
};

// Checks a table of cases; `kind` finds the operation's own result among the cell's values.
inline void expectCases(std::vector<ValueCase> const &cases, AstType kind)
{
  for (auto const &c : cases) {
    SheetHarness h = SheetHarness::formula(c.formula);
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    EXPECT_EQ(typeName(h.type("x")), c.type) << c.formula;
    auto v = h.result("x", kind);
    ASSERT_TRUE(v) << c.formula;
    EXPECT_EQ(v->scope, c.folded ? ValScope::constant : ValScope::pad) << c.formula;
    expectLanes(h, c.value, c.formula);
  }
}

// The error of a one-cell sheet, expected to fail.
inline std::string errorOf(std::string const &formula)
{
  SheetHarness h = SheetHarness::formula(formula);
  return h.error("x");
}

// The gradient d x / d a at step 0 with a = value given as a parameter cell, at width 4, lane 2 of 3.
inline float gradAt(std::string const &formulaOfA, float a)
{
  char buf[64];
  snprintf(buf, sizeof buf, "(%.9g ~ 0.125)", double(a));
  SheetHarness h({{"a", buf}, {"x", formulaOfA}});
  EXPECT_TRUE(h.ok()) << formulaOfA << ": " << h.errors();
  HarnessRun r = h.run(4, 3, 1, "x");
  return r.g(2, 0, "a");
}

// Checks the lane rule of the operation's result in cell x at width 4 with 3 active lanes.
inline void expectLaneRule(std::string const &formula, AstType kind, LanePolicy policy)
{
  SheetHarness h({{"a", "(0.75 ~ 0.125)"}, {"x", formula}});
  ASSERT_TRUE(h.ok()) << formula << ": " << h.errors();
  HarnessRun r = h.run(4, 3, 2);
  auto v = h.result("x", kind);
  ASSERT_TRUE(v) << formula;
  EXPECT_EQ(laneRuleViolations(r, 1, *v, policy), "") << formula;
}

} // namespace elemtest
