// The type rules of the element functions are their tables' match: a bool argument is taken as F by
// the rows, so the result's type is the type the emitter gives, not the argument's.
#include <gtest/gtest.h>

#include <string>

#include "support/sheet_harness.h"

namespace {

// A formula with B (a true bool) and N (a false bool) written in.
std::string withBools(std::string f)
{
  for (auto [key, text] : {std::pair{'B', "(time >= 0 && time >= 0)"}, {'N', "(time < 0 && time < 0)"}})
    for (size_t at; (at = f.find(key)) != std::string::npos;) f.replace(at, 1, text);
  return f;
}

TEST(ElemFnTypes, ABoolArgumentGivesTheTypeTheRowsGive)
{
  struct Case {
    char const *formula;
    float want;
  } const cases[] = {
    {"abs(B)", 1.0f},          {"sign(B)", 1.0f},           {"floor(B)", 1.0f},
    {"max(B, N)", 1.0f},       {"min(B, N)", 0.0f},         {"clamp(B, 0, 0.5)", 0.5f},
    {"relu(B)", 1.0f},         {"elu(N)", 0.0f},            {"step(B, 0.5)", 0.0f},
    {"lerp(B, N, 0.25)", 0.75f}, {"smoothstep(0, 2, B)", 0.5f}, {"sin(N)", 0.0f},
  };
  for (Case const &c : cases) {
    SheetHarness h = SheetHarness::formula(withBools(c.formula));
    ASSERT_TRUE(h.ok()) << c.formula << ": " << h.errors();
    auto b = h.result("x", AstType::and_);
    ASSERT_TRUE(b) << c.formula;
    ASSERT_EQ(b->type, typeBool) << c.formula;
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
