// The type rules of the element functions are their tables' match: a bool argument is taken as F by
// the rows, so the cell's type is the type the emitter gives, not the argument's.
#include <gtest/gtest.h>

#include <string>

#include "support/sheet_harness.h"

namespace {

TEST(ElemFnTypes, ABoolArgumentGivesTheTypeTheRowsGive)
{
  struct Case {
    char const *formula;
    float want;
  } const cases[] = {
    {"abs(b)", 1.0f},          {"sign(b)", 1.0f},           {"floor(b)", 1.0f},
    {"max(b, n)", 1.0f},       {"min(b, n)", 0.0f},         {"clamp(b, 0, 0.5)", 0.5f},
    {"relu(b)", 1.0f},         {"elu(n)", 0.0f},            {"step(b, 0.5)", 0.0f},
    {"lerp(b, n, 0.25)", 0.75f}, {"smoothstep(0, 2, b)", 0.5f}, {"sin(n)", 0.0f},
  };
  for (Case const &c : cases) {
    SheetHarness h({{"b", "1 < 2"}, {"n", "1 > 2"}, {"x", c.formula}});
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    EXPECT_EQ(h.type("x"), typeF) << c.formula;
    EXPECT_EQ(h.run(4, 3, 2).f(2, 1, "x"), c.want) << c.formula;
  }
}

// A form no row takes fails the cell when it is typed.
TEST(ElemFnTypes, AFormNoRowTakesFailsTheCell)
{
  for (char const *f : {"exp([1, 2])", "log(1 + 2 * im)", "atan2([1, 2], 1)", "normalpdf([1, 2], 0, 1)"}) {
    SheetHarness h = SheetHarness::formula(f);
    EXPECT_FALSE(h.error("x").empty()) << f;
  }
}

} // namespace
